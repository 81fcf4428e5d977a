// The board model linked directly: its trace, read back line by line (what a
// user sees when a program misbehaves), and its field clock.
#include <string.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "channel/command_codes.h"
#include "virtual/board.h"
#include "ztv2_nt.h"

namespace {

// Memory read callback for the model: the address is taken as a pointer into this process, because
// the tests pass host addresses (the grabber record, frame buffers) in command slots. The context
// argument is unused since the Memory is built with nullptr, and every read reports success.
bool Read(void *, uintptr_t address, void *bytes, size_t n) {
    memcpy(bytes, reinterpret_cast<const void *>(address), n);
    return true;
}
// Write counterpart of Read, copying n bytes to the host address and always reporting success.
bool Write(void *, uintptr_t address, const void *bytes, size_t n) {
    memcpy(reinterpret_cast<void *>(address), bytes, n);
    return true;
}

// Trace callback: the context is the Model's lines vector, and each line is copied in arrival
// order so the test can compare by index.
void Collect(void *lines, const char *line) {
    static_cast<std::vector<std::string> *>(lines)->push_back(line);
}

// Owns one model machine with stepped time, tracing into `lines`, GetModelNumber set to be
// refused, and memory reached through Read and Write. Building it allocates a board at once, so
// the first trace line is always BoardAllocate.
struct Model {
    std::vector<std::string> lines;
    ztv::board::Machine *machine;
    GrabberRecord grabber = {};
    Model() {
        ztv::board::Settings s;
        // With stepped time, the expected trace shows the leading field number advancing only
        // across WaitVB calls (0, 1, 2, 3).
        s.time = ztv::board::kTimeStepped;
        s.trace = Collect;
        s.traceContext = &lines;
        // Marks GetModelNumber for refusal, which the trace later reports as "refused by fault
        // injection" with result 0.
        ztv::board::SetCode(s.refuse, kGetModelNumber);
        machine = ztv::board::CreateMachine(s, ztv::board::Memory{nullptr, Read, Write});
        // The reply's slot 1 becomes the token; the expected trace shows it as 0x20010001, and the
        // test asserts it is nonzero.
        grabber.boardToken = int32_t(Send(kBoardAllocate, {0}));
    }
    ~Model() { ztv::board::DestroyMachine(machine); }
    // Board-level command: slot 0 holds the code and the arguments follow from slot 1. A failed
    // Transfer yields all ones, otherwise slot 1 carries the reply.
    Slot Send(uint32_t code, std::initializer_list<Slot> args) {
        CommandBlock b = {};
        b.slot[0] = code;
        int i = 1;
        for (Slot a : args)
            b.slot[i++] = a;
        if (!ztv::board::Transfer(machine, &b)) return Slot(~Slot(0));
        return b.slot[1];
    }
    // Grabber-level command: slot 1 carries the grabber record's address and the arguments start
    // at slot 2. The Transfer result is not checked, and slot 1 is read back as the reply.
    Slot On(uint32_t code, std::initializer_list<Slot> args = {}) {
        CommandBlock b = {};
        b.slot[0] = code;
        b.slot[1] = Slot(uintptr_t(&grabber));
        int i = 2;
        for (Slot a : args)
            b.slot[i++] = a;
        ztv::board::Transfer(machine, &b);
        return b.slot[1];
    }
};

// Every call adds one or more trace lines, and the expected patterns must match them one for one,
// in order.
TEST(VirtualTrace, LinesSayWhatHappenedAndWhy) {
    Model m;
    ASSERT_NE(m.grabber.boardToken, 0);
    FrameRecord *small = AllocateBuffer(320, 240, ZTV_PIXEL_RGB24);
    FrameRecord *grey = AllocateBuffer(640, 480, ZTV_PIXEL_GRAY8);
    // The 320x240 frame is refused because it is smaller than the capture window.
    m.On(kGrab, {Slot(uintptr_t(small)), 0});
    // The GRAY8 frame is refused because the board delivers RGB24.
    m.On(kGrab, {Slot(uintptr_t(grey)), ZTV_NOWAIT});
    // Selector 0x5 has bits 0 and 2 set, so "strobe 0 fired" and "strobe 2 fired" are traced
    // before the FireStrobe line itself.
    m.On(kFireStrobe, {0x5});
    // Strobe 1 with a delay of 2 fields is issued at field 0. Its firing line therefore shows up
    // at field 2, ahead of that field's WaitVB line.
    m.On(kSyncStrobe, {1, 2, 0});
    m.On(kWaitVB);
    m.On(kWaitVB);
    m.On(kWaitVB);
    m.On(kGetModelNumber);
    m.On(kSetPixelFormat, {0x77});
    // Returns request 0xFFFFFFF0. KillQueue then discards it, tracing "finished ... discarded"
    // before its own line.
    m.On(kWait, {ZTV_NOWAIT | 0x10});
    m.On(kKillQueue);
    const char *expected[] = {
        R"(^ +0  board 0  BoardAllocate\(board=0\) -> \d+ \(0x20010001\)$)",
        R"(^ +0  board 0  Grab\(frame=0x[0-9a-f]+ 320x240 RGB24, flags=0 \[frame smaller than the window\]\) -> 0 refused$)",
        R"(^ +0  board 0  Grab\(frame=0x[0-9a-f]+ 640x480 GRAY8, flags=NoWait \[board delivers RGB24\]\) -> 0 refused$)",
        R"(^ +0  board 0  strobe 0 fired \(FireStrobe\)$)",
        R"(^ +0  board 0  strobe 2 fired \(FireStrobe\)$)",
        R"(^ +0  board 0  FireStrobe\(selectors=0x5\) -> 1$)",
        R"(^ +0  board 0  SyncStrobe\(selector=1, delay=2 fields, 0\) -> 1$)",
        R"(^ +1  board 0  WaitVB\(\) -> 1$)",
        R"(^ +2  board 0  strobe 1 fired \(SyncStrobe\)$)",
        R"(^ +2  board 0  WaitVB\(\) -> 1$)",
        R"(^ +3  board 0  WaitVB\(\) -> 1$)",
        R"(^ +3  board 0  GetModelNumber\(refused by fault injection\) -> 0$)",
        R"(^ +3  board 0  ZTSetPixelFormat\(format=0x77\) -> 0 refused$)",
        R"(^ +3  board 0  Wait\(flags=NoWait\|0x10\) -> request 0xFFFFFFF0$)",
        R"(^ +3  board 0  finished 0xFFFFFFF0 Wait: discarded$)",
        R"(^ +3  board 0  KillQueue\(\) -> done$)",
    };
    // Checking the count first makes an extra or missing line fail plainly, without any index
    // mismatch.
    ASSERT_EQ(m.lines.size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < m.lines.size(); ++i)
        EXPECT_TRUE(std::regex_search(m.lines[i], std::regex(expected[i]))) << m.lines[i];
    FreeFrame(small);
    FreeFrame(grey);
}

// The field clock stays exact as long as a board may run. A product of the
// field count, 1001 and 10^9 overflows after some 42 hours of NTSC fields.
TEST(VirtualFieldClock, ExactForYearsOfFields) {
    struct Case {
        int16_t standard;
        uint64_t fields;
        int64_t ns;
    } cases[] = {
        {ZTV_VIDEO_NTSC, 0, 0},
        {ZTV_VIDEO_NTSC, 1, 16683334}, // 1001 / 60 ms, rounded up
        {ZTV_VIDEO_NTSC, 60000, 1001000000000},
        {ZTV_VIDEO_NTSC, 10000000, 166833333333334},        // 46 hours
        {ZTV_VIDEO_NTSC, 60000000000, 1001000000000000000}, // 31 years
        {ZTV_VIDEO_PAL, 1, 20000000},
        {ZTV_VIDEO_PAL, 10000000000, 200000000000000000}, // 6 years
    };
    for (const Case &c : cases) {
        // Labels any failure with the standard and field count of the case.
        SCOPED_TRACE(testing::Message() << "standard " << c.standard << ", " << c.fields);
        // Field k begins exactly at FieldsToNanoseconds(k). For NTSC, 1001/60 ms is 16683333.33
        // ns, which is rounded up to 16683334.
        EXPECT_EQ(ztv::board::FieldsToNanoseconds(c.standard, c.fields), c.ns);
        EXPECT_EQ(ztv::board::NanosecondsToFields(c.standard, c.ns), c.fields)
            << "the field has begun at its start";
        if (c.fields > 0) {
            // Converting back must round down: for NTSC, 16683333 ns is still field 0.
            EXPECT_EQ(ztv::board::NanosecondsToFields(c.standard, c.ns - 1), c.fields - 1)
                << "and not a nanosecond before";
        }
    }
    // Negative times map to field 0.
    EXPECT_EQ(ztv::board::NanosecondsToFields(ZTV_VIDEO_NTSC, -1), 0u);
}

} // namespace
