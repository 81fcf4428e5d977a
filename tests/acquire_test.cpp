// Waiting, the queued-operation rule, acquisition and the settings that
// bring the board to rest first.
#include <string.h>
#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "library_fixture.h"

namespace {

using AcquireTest = LibraryTest;
using Codes = std::vector<uint32_t>;

// Tests, against a scripted driver, how queued operations and settings that need the board at rest
// become command transfers, and how their results are formed. Each test queues the driver's
// answers in order with driver::Script, calls exported functions through ZTV_EXPORT, and then
// compares the recorded command codes and block slots. A queued operation sends its command and
// gets a request handle. Unless its flags say not to wait, it then polls that handle with
// IsFinished (11), sending WaitVB (10) after each unfinished poll. g is the fake grabber that
// every call names, and its pointer value is expected in slot 1 of each block.
GrabberRecord *const g = FakeGrabber();
// An arbitrary frame pointer value; the tests only check that it reaches slot 2 of the request
// unchanged.
FrameRecord *const kFrame = reinterpret_cast<FrameRecord *>(uintptr_t(0x0BADF00Du));

// Trace: the handle is 0xCAFE, then the polls answer 0, 0 and 1, with a WaitVB after each of the
// two unfinished polls, so three polls and two waits are sent.
TEST_F(AcquireTest, GrabWaitsByPollingPacedByTheVerticalBlank) {
    driver::Script({{true, 0xCAFE}, {true, 0}, {true, 0}, {true, 0}, {true, 0}, {true, 1}});
    EXPECT_EQ(ZTV_EXPORT(Grab)(g, kFrame, 0), 0xCAFEu) << "the handle, not the poll's reply";
    EXPECT_EQ(driver::Codes(), (Codes{116, 11, 10, 11, 10, 11}));
    const std::vector<Transfer> sent = driver::Transfers();
    // Slot 2 of the request carries the frame, and slot 2 of each poll carries the handle being
    // waited on.
    EXPECT_EQ(sent[0].slot[2], uint64_t(uintptr_t(kFrame)));
    EXPECT_EQ(sent[1].slot[2], 0xCAFEu) << "the poll names the request";
}

// Each of these flags words has the 8 bit set, all-ones included, and each call returns the handle
// after the single request. The flags reach slot 3 with no bits stripped.
TEST_F(AcquireTest, NoWaitReturnsAtOnceWithTheFlagsSent) {
    for (uint16_t flags : {uint16_t(8), uint16_t(0xFFFF), uint16_t(0x0108)}) {
        // Reset empties the recorded transfers, so Codes and Transfers()[0] see only this
        // iteration's call.
        driver::Reset();
        driver::Script({{true, 0x99}});
        EXPECT_EQ(ZTV_EXPORT(Grab)(g, kFrame, flags), 0x99u);
        EXPECT_EQ(driver::Codes(), Codes{116});
        EXPECT_EQ(driver::Transfers()[0].slot[3], flags);
    }
}

// A handle of 0 means the request was refused, so no poll follows.
TEST_F(AcquireTest, RefusedRequestSendsNothingMore) {
    driver::Script({{true, 0}});
    EXPECT_EQ(ZTV_EXPORT(Grab)(g, kFrame, 0), 0u);
    EXPECT_EQ(driver::Codes(), Codes{116});
}

// 0xFFFF read as a signed 16-bit reply is -1. Any nonzero poll reply ends the wait at once as its
// result, so no WaitVB is sent.
TEST_F(AcquireTest, WaitEndsOnAnyNonzeroReplyAndOnALostDriver) {
    auto waitFinished = ZTV_EXPORT(WaitFinished);
    driver::Script({{true, 0xFFFF}});
    EXPECT_EQ(waitFinished(g, 4), -1);
    EXPECT_EQ(driver::Codes(), Codes{11});

    // The driver can no longer be reached: the wait ends with 0.
    driver::Reset();
    // The poll answers 0, so a WaitVB follows; that transfer fails, and the wait stops with 0
    // instead of polling again.
    driver::Script({{true, 0}, {false, 0}});
    EXPECT_EQ(waitFinished(g, 4), 0);
    EXPECT_EQ(driver::Codes(), (Codes{11, 10}));
    driver::Reset();
    // Request 0 is polled as given, slot 2 holding 0, and a failed poll also gives 0.
    driver::Script({{false, 0}});
    EXPECT_EQ(waitFinished(g, 0), 0);
    EXPECT_EQ(driver::Transfers()[0].slot[2], 0u);

    // A queued operation still returns its handle.
    driver::Reset();
    // The wait failing does not replace the result: Wait still returns its own handle 0x77.
    driver::Script({{true, 0x77}, {false, 0}});
    EXPECT_EQ(ZTV_EXPORT(Wait)(g, 0), 0x77u);
    driver::Reset();
    // The poll answers 0xFFFF, which WaitFinished alone would return as -1, yet SwitchCamera
    // returns its handle 0x78.
    driver::Script({{true, 0x78}, {true, 0xFFFF}});
    EXPECT_EQ(ZTV_EXPORT(SwitchCamera)(g, 0), 0x78u) << "a negative end is not passed on";
}

// The result follows the transfer's success, not the reply: a successful transfer answering 0
// gives nonzero, and a failed one carrying 5 gives 0.
TEST_F(AcquireTest, KillQueueAnswersTheTransfersSuccess) {
    driver::Script({{true, 0}, {false, 5}});
    EXPECT_NE(ZTV_EXPORT(KillQueue)(g), 0);
    EXPECT_EQ(ZTV_EXPORT(KillQueue)(g), 0);
}

// One row of the queued-operation table: the code expected on the wire, a call that forwards a
// flags word, and the values expected in slot 2 onward ahead of the flags.
struct Queued {
    const char *name;
    uint32_t code;
    std::function<RequestHandle(uint16_t flags)> call;
    std::vector<uint64_t> slots; // slots 2.. before the flags
};

// Argument values are chosen to expose each slot's width. 16-bit arguments arrive zero-extended
// from their low 16 bits (-2 as 0xFFFE, -3 as 0xFFFD), and 32-bit ones as their low 32 bits (-1 as
// 0xFFFFFFFF). Float settings arrive as counts already converted: brightness -0.1 becomes -25
// (0xFFFFFFE7), hue 45 becomes -64 (0xFFFFFFC0), and saturation 1.0 becomes the pair 254 and 180.
std::vector<Queued> QueuedOperations() {
    const uint64_t frame = uint64_t(uintptr_t(kFrame));
    return {
        {"Grab", 116, [](uint16_t f) { return ZTV_EXPORT(Grab)(g, kFrame, f); }, {frame}},
        {"GrabContinuous",
         117,
         [](uint16_t f) { return ZTV_EXPORT(GrabContinuous)(g, kFrame, -2, f); },
         {frame, 0xFFFE}},
        {"SwitchGrab",
         118,
         [](uint16_t f) { return ZTV_EXPORT(SwitchGrab)(g, -1, 2, int32_t(0x80000000u), 4, f); },
         {0xFFFFFFFF, 2, 0x80000000, 4}},
        {"Wait", 103, [](uint16_t f) { return ZTV_EXPORT(Wait)(g, f); }, {}},
        {"WaitAnyEvent",
         108,
         [](uint16_t f) { return ZTV_EXPORT(WaitAnyEvent)(g, 1, -2, 3, f); },
         {1, 0xFFFFFFFE, 3}},
        {"WaitAllEvents",
         109,
         [](uint16_t f) { return ZTV_EXPORT(WaitAllEvents)(g, 1, -2, 3, f); },
         {1, 0xFFFFFFFE, 3}},
        {"SwitchCamera", 110, [](uint16_t f) { return ZTV_EXPORT(SwitchCamera)(g, f); }, {}},
        {"SetCamera", 111, [](uint16_t f) { return ZTV_EXPORT(SetCamera)(g, -3, f); }, {0xFFFD}},
        {"SetContrast", 104, [](uint16_t f) { return ZTV_EXPORT(SetContrast)(g, 1.0f, f); }, {216}},
        {"SetBrightness",
         105,
         [](uint16_t f) { return ZTV_EXPORT(SetBrightness)(g, -0.1f, f); },
         {0xFFFFFFE7}},
        {"SetHue", 106, [](uint16_t f) { return ZTV_EXPORT(SetHue)(g, 45.0f, f); }, {0xFFFFFFC0}},
        {"SetSaturation",
         107,
         [](uint16_t f) { return ZTV_EXPORT(SetSaturation)(g, 1.0f, f); },
         {254, 180}},
    };
}

// Each operation runs three ways. Flags 0xFFF7 (every bit but 8) make it wait: the 32-bit handle
// 0xFFFFFFFE comes back whole, and the single poll, answering 1, names that handle. ZTV_NOWAIT
// sends the request alone, and handle 0 sends nothing after it.
TEST_F(AcquireTest, EveryQueuedOperationFollowsTheRule) {
    for (const Queued &op : QueuedOperations()) {
        SCOPED_TRACE(op.name);
        // Waits: one poll that answers finished.
        driver::Reset();
        driver::Script({{true, 0xFFFFFFFEu}, {true, 1}});
        EXPECT_EQ(op.call(0xFFF7), 0xFFFFFFFEu);
        EXPECT_EQ(driver::Codes(), (Codes{op.code, 11}));
        // Both the request and its poll name the grabber in slot 1.
        EXPECT_EQ(driver::Transfers()[1].slot[1], uint64_t(uintptr_t(g)));
        EXPECT_EQ(driver::Transfers()[1].slot[2], 0xFFFFFFFEu) << "the poll names the request";
        const Transfer sent = driver::Transfers()[0];
        EXPECT_EQ(sent.slot[1], uint64_t(uintptr_t(g)));
        for (size_t i = 0; i < op.slots.size(); ++i)
            EXPECT_EQ(sent.slot[2 + i], op.slots[i]);
        // The flags sit right after the operation's own slots, and every slot after them up to
        // slot 7 must be zero.
        EXPECT_EQ(sent.slot[2 + op.slots.size()], 0xFFF7u) << "the flags, whole";
        for (size_t s = 3 + op.slots.size(); s < 8; ++s)
            EXPECT_EQ(sent.slot[s], 0u);
        // NoWait.
        driver::Reset();
        driver::Script({{true, 5}});
        EXPECT_EQ(op.call(ZTV_NOWAIT), 5u);
        EXPECT_EQ(driver::Codes(), Codes{op.code});
        // Refused.
        driver::Reset();
        driver::Script({{true, 0}});
        EXPECT_EQ(op.call(0), 0u);
        EXPECT_EQ(driver::Codes(), Codes{op.code});
    }
}

// The protocol header's command list, which drivers and the virtual board
// are built from, marks exactly these commands queued with a flags word: each
// answers a request and ends its arguments with the flags. (The pixel format
// is queued too, without flags: the library always waits for it.)
TEST(AcquireProtocol, TheProtocolListMarksExactlyTheQueuedOperations) {
    const std::vector<Queued> operations = QueuedOperations();
    size_t queued = 0;
    // Counts the rows that are queued and whose argument letters end in 'w'. That count must match
    // the table's twelve operations, so a flagged command missing from the table fails here.
    for (const ProtocolRow &row : ProtocolRows())
        if (row.queued && !row.arguments.empty() && row.arguments.back() == 'w') ++queued;
    EXPECT_EQ(queued, operations.size());
    for (const Queued &op : operations) {
        SCOPED_TRACE(op.name);
        const ProtocolRow *row = FindProtocolRow(op.code);
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->name, op.name);
        EXPECT_TRUE(row->queued);
        EXPECT_EQ(row->reply, ZTV_REPLY_REQUEST);
        // The grabber, the operation's own slots, then the flags word.
        ASSERT_EQ(row->arguments.size(), op.slots.size() + 2);
        EXPECT_EQ(row->arguments.front(), 'g');
        EXPECT_EQ(row->arguments.back(), 'w');
    }
}

// Each geometry setter first sends GrabContinuous with slots 2 to 4 zero, flags 0 included, so the
// stop is waited for. It polls the stop's handle 0x44, then sends its own command. Here -7 goes
// out as its low 16 bits, 0xFFF9, and the reply 0xFFFF comes back as -1.
TEST_F(AcquireTest, GeometrySettersStopContinuousGrabbingFirst) {
    struct Setter {
        const char *name;
        uint32_t code;
        // All seven setters share SetWidth's signature, so one function-pointer type holds them.
        decltype(&::SetWidth) set;
    };
    const Setter setters[] = {
        {"SetXResolution", 126, ZTV_EXPORT(SetXResolution)},
        {"SetYResolution", 127, ZTV_EXPORT(SetYResolution)},
        {"SetWidth", 128, ZTV_EXPORT(SetWidth)},
        {"SetHeight", 129, ZTV_EXPORT(SetHeight)},
        {"SetLeft", 130, ZTV_EXPORT(SetLeft)},
        {"SetTop", 131, ZTV_EXPORT(SetTop)},
        {"SetVideoDetect", 134, ZTV_EXPORT(SetVideoDetect)},
    };
    for (const Setter &s : setters) {
        SCOPED_TRACE(s.name);
        driver::Reset();
        driver::Script({{true, 0x44}, {true, 1}, {true, 0xFFFF}});
        EXPECT_EQ(s.set(g, -7), -1);
        EXPECT_EQ(driver::Codes(), (Codes{117, 11, s.code}));
        const std::vector<Transfer> sent = driver::Transfers();
        EXPECT_EQ(sent[0].slot[2], 0u);
        EXPECT_EQ(sent[0].slot[3], 0u);
        EXPECT_EQ(sent[0].slot[4], 0u);
        EXPECT_EQ(sent[1].slot[2], 0x44u) << "the poll names the stop's request";
        EXPECT_EQ(sent[2].slot[2], 0xFFF9u);
        // A refused stop does not stop the setter.
        driver::Reset();
        // A stop handle of 0 means no poll is sent, but the setter's command is still sent and its
        // reply 3 is returned.
        driver::Script({{true, 0}, {true, 3}});
        EXPECT_EQ(s.set(g, 1), 3);
        EXPECT_EQ(driver::Codes(), (Codes{117, s.code}));
    }
}

// SetIOType polls request 0 until it gets a nonzero reply, sending a WaitVB after the unfinished
// poll, and then sends 135. Its second argument -1 lands in slot 3 as 0xFFFF, and the reply 6 is
// returned.
TEST_F(AcquireTest, SettersThatWaitForRestPollRequestZeroFirst) {
    driver::Script({{true, 0}, {true, 0}, {true, 1}, {true, 6}});
    EXPECT_EQ(ZTV_EXPORT(SetIOType)(g, 2, -1), 6);
    EXPECT_EQ(driver::Codes(), (Codes{11, 10, 11, 135}));
    EXPECT_EQ(driver::Transfers()[0].slot[2], 0u) << "request 0";
    EXPECT_EQ(driver::Transfers()[3].slot[3], 0xFFFFu);

    const struct {
        const char *name;
        uint32_t code;
        decltype(&::SetLumaControl) set;
    } words[] = {{"SetLumaControl", 133, ZTV_EXPORT(SetLumaControl)},
                 {"SetChromaControl", 132, ZTV_EXPORT(SetChromaControl)}};
    // The luma and chroma setters poll request 0 once, which answers finished, and send the value
    // whole in slot 2. They read back only the low 16 bits of the reply, so 0x1234FFFE gives -2.
    for (const auto &w : words) {
        driver::Reset();
        driver::Script({{true, 1}, {true, 0x1234FFFE}});
        EXPECT_EQ(w.set(g, 0x40), -2) << w.name;
        EXPECT_EQ(driver::Codes(), (Codes{11, w.code}));
        EXPECT_EQ(driver::Transfers()[0].slot[2], 0u) << w.name << ": request 0";
        EXPECT_EQ(driver::Transfers()[1].slot[2], 0x40u) << w.name;
    }
    driver::Reset();
    // SetVideoLevel also polls request 0 first; a reply of 0 to its own command gives 0.0.
    driver::Script({{true, 1}, {true, 0}});
    EXPECT_EQ(ZTV_EXPORT(SetVideoLevel)(g, 1.0f), 0.0f) << "refused";
    EXPECT_EQ(driver::Codes(), (Codes{11, 119}));
    EXPECT_EQ(driver::Transfers()[0].slot[2], 0u) << "request 0";
}

// The pixel-format entry point is looked up by its exported symbol name. It sends 125 with the
// format in slot 2 and polls its own handle 0x123, sending a WaitVB after each unfinished poll.
// Once finished it returns 1, not the handle; a handle of 0 gives 0 with no poll.
TEST_F(AcquireTest, PixelFormatWaitsForItsOwnRequestAndAnswersOne) {
    auto setPixelFormat =
        reinterpret_cast<decltype(&::ZTSetPixelFormat)>(host::Symbol(ZTV_PIXEL_FORMAT_EXPORT));
    ASSERT_NE(setPixelFormat, nullptr);
    driver::Script({{true, 0x123}, {true, 0}, {true, 0}, {true, 1}});
    EXPECT_EQ(setPixelFormat(g, 0x0218), 1);
    EXPECT_EQ(driver::Codes(), (Codes{125, 11, 10, 11}));
    EXPECT_EQ(driver::Transfers()[0].slot[2], 0x0218u);
    EXPECT_EQ(driver::Transfers()[1].slot[2], 0x123u) << "the poll names its own request";
    EXPECT_EQ(driver::Transfers()[3].slot[2], 0x123u);
    driver::Reset();
    driver::Script({{true, 0}});
    EXPECT_EQ(setPixelFormat(g, 8), 0);
    EXPECT_EQ(driver::Codes(), Codes{125});
}

// A failed transfer answers 0 (never the block as it was sent, which holds
// the grabber handle in the reply slot): no request to wait for, no stop to
// wait for, a refused setting, a count of 0.
TEST_F(AcquireTest, FailedTransfersAnswerZero) {
    // Each queued operation whose request transfer fails returns 0 and sends no poll, although the
    // scripted value 0x55 is nonzero.
    for (const Queued &op : QueuedOperations()) {
        SCOPED_TRACE(op.name);
        driver::Reset();
        driver::Script({{false, 0x55}});
        EXPECT_EQ(op.call(0), 0u);
        EXPECT_EQ(driver::Codes(), Codes{op.code});
    }

    auto setPixelFormat =
        reinterpret_cast<decltype(&::ZTSetPixelFormat)>(host::Symbol(ZTV_PIXEL_FORMAT_EXPORT));
    ASSERT_NE(setPixelFormat, nullptr);
    // Float results are compared as their bits.
    const ScriptedCase cases[] = {
        {"SetWidth, the stop failing",
         {{false, 0x44}, {true, 3}},
         [] { return ZTV_EXPORT(SetWidth)(g, 1); },
         3,
         {117, 128}},
        {"SetWidth, its own command failing",
         {{true, 0}, {false, 3}},
         [] { return ZTV_EXPORT(SetWidth)(g, 1); },
         0,
         {117, 128}},
        {"SetLumaControl",
         {{true, 1}, {false, 5}},
         [] { return ZTV_EXPORT(SetLumaControl)(g, 1); },
         0,
         {11, 133}},
        {"SetVideoLevel",
         {{true, 1}, {false, 1}},
         [&] { return Bits(ZTV_EXPORT(SetVideoLevel)(g, 1.0f)); },
         Bits(0.0f),
         {11, 119}},
        {"SetStrobePeriod",
         {{false, 1}},
         [&] { return Bits(ZTV_EXPORT(SetStrobePeriod)(g, 0, 1.0f)); },
         Bits(-1.0f),
         {121}},
        {"SetDoubleStrobe",
         {{false, 1}},
         [&] { return Bits(ZTV_EXPORT(SetDoubleStrobe)(g, 0, 1.0f)); },
         Bits(-1.0f),
         {122}},
        {"SetDoubleStrobe, negative",
         {{false, 1}},
         [&] { return Bits(ZTV_EXPORT(SetDoubleStrobe)(g, 0, -1.0f)); },
         Bits(-1.0f),
         {122}},
        // A count of 0 is a period of 0.0, not the failure value -1.0.
        {"GetStrobePeriod",
         {{false, 0xFFFFFFFF}},
         [&] { return Bits(ZTV_EXPORT(GetStrobePeriod)(g, 0)); },
         Bits(0.0f),
         {123}},
        {"GetDoubleStrobe",
         {{false, 0xFFFFFFFF}},
         [&] { return Bits(ZTV_EXPORT(GetDoubleStrobe)(g, 0)); },
         Bits(0.0f),
         {124}},
        {"GetHue",
         {{false, 0x80}},
         [&] { return Bits(ZTV_EXPORT(GetHue)(g)); },
         Bits(-0.0f),
         {114}},
        {"GetContrast",
         {{false, 0x80}},
         [&] { return Bits(ZTV_EXPORT(GetContrast)(g)); },
         Bits(0.0f),
         {112}},
        {"ZTSetPixelFormat",
         {{false, 0x123}},
         [&] { return int64_t(setPixelFormat(g, 8)); },
         0,
         {125}},
    };
    // SetWidth treats a failed stop like a refused one and still sends its command. The strobe
    // setters' failure value -1.0 differs from the 0.0 a negative double-strobe input yields on
    // success. GetHue maps a count of 0 to -0.0.
    RunScriptedCases(cases);
}

// The test program defines functions of its own named WaitFinished and
// GrabContinuous, as an application may. The library's waits and stops, and
// the operations it hands out, must stay its own.
TEST_F(AcquireTest, InternalWaitsAndStopsIgnoreTheProgramsNamesakes) {
#ifndef _WIN32
    // The namesakes are where a library binding through the global scope
    // would find them.
    for (const char *name : {"WaitFinished", "GrabContinuous"}) {
        // dlsym with RTLD_DEFAULT must find the program's own definition, and it must differ from
        // the library's symbol of the same name.
        ASSERT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
        ASSERT_NE(dlsym(RTLD_DEFAULT, name), host::Symbol(name)) << name;
    }
#endif
    // There is no Reset between the four calls, so the recorded codes run on across all of them.
    // The pixel format is given 8 here and still polls its handle.
    const int before = host::NamesakeCalls();
    driver::Script({{true, 0xCAFE}, {true, 1}});
    EXPECT_EQ(ZTV_EXPORT(Grab)(g, kFrame, 0), 0xCAFEu);
    driver::Script({{true, 0x44}, {true, 1}, {true, 5}});
    EXPECT_EQ(ZTV_EXPORT(SetWidth)(g, 1), 5);
    driver::Script({{true, 1}, {true, 6}});
    EXPECT_EQ(ZTV_EXPORT(SetLumaControl)(g, 1), 6);
    driver::Script({{true, 0x123}, {true, 1}});
    EXPECT_EQ(reinterpret_cast<decltype(&::ZTSetPixelFormat)>(
                  host::Symbol(ZTV_PIXEL_FORMAT_EXPORT))(g, 8),
              1);
    EXPECT_EQ(driver::Codes(), (Codes{116, 11, 117, 11, 128, 11, 133, 125, 11}));
    EXPECT_EQ(host::NamesakeCalls(), before);
}

// SetFieldCount sends 0x10002 whole rather than its low 16 bits, and GetFieldCount returns a full
// 32-bit reply. Neither sends a stop or a rest poll before its command.
TEST_F(AcquireTest, FieldCountCarriesThirtyTwoBitsAndNeverStops) {
    driver::Script({{true, 1}, {true, 0x12345678}});
    EXPECT_EQ(ZTV_EXPORT(SetFieldCount)(g, 0x10002), 1);
    EXPECT_EQ(ZTV_EXPORT(GetFieldCount)(g), 0x12345678);
    EXPECT_EQ(driver::Codes(), (Codes{13, 14}));
    EXPECT_EQ(driver::Transfers()[0].slot[2], 0x10002u);
}

TEST_F(AcquireTest, ConcurrentWaitsEachEndOnTheirOwnRequest) {
    // Requests finish after a number of vertical blanks of their own.
    std::atomic<int> blanks{0};
    // The responder counts WaitVB transfers and answers a poll with the request number once that
    // many blanks have passed, otherwise 0. Both threads feed the one counter, hence the atomic,
    // and each wait must end with its own request, 20 or 40.
    driver::SetResponder([&blanks](const Transfer &t) {
        if (t.code == 10) {
            ++blanks;
            return Answer{true, 0};
        }
        if (t.code == 11) return Answer{true, blanks.load() >= int(t.slot[2]) ? t.slot[2] : 0};
        return Answer{true, 0};
    });
    auto waitFinished = ZTV_EXPORT(WaitFinished);
    int16_t results[2] = {0, 0};
    std::thread first([&] { results[0] = waitFinished(g, 20); });
    std::thread second([&] { results[1] = waitFinished(g, 40); });
    first.join();
    second.join();
    EXPECT_EQ(results[0], 20);
    EXPECT_EQ(results[1], 40);
}

} // namespace
