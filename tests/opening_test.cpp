// Opening the library, the interface table and the exported names.
#include <stddef.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "library_fixture.h"

namespace {

// Seventy-nine pointer slots: 632 bytes in a 64-bit form, 316 in a 32-bit one.
constexpr size_t kTableSize = 79 * sizeof(void *);

// Slot order of the interface table; slots 0 and 1 are zero.
const char *const kSlotNames[79] = {
    nullptr,
    nullptr,
    "AllocateFG",
    "FreeFG",
    "ReadRevision",
    "Reset",
    "CheckError",
    "ReadProtection",
    "ReadSerial",
    "GetIOType",
    "SetIOType",
    "ReadIO",
    "WriteImmediateIO",
    "Grab",
    "Wait",
    "WaitVB",
    "WaitFinished",
    "IsFinished",
    "KillQueue",
    "AllocateBuffer",
    "FreeFrame",
    "SetFieldCount",
    "GetFieldCount",
    "GrabContinuous",
    "VideoType",
    "SetXResolution",
    "SetYResolution",
    "SetWidth",
    "SetHeight",
    "SetLeft",
    "SetTop",
    "GetXResolution",
    "GetYResolution",
    "GetWidth",
    "GetHeight",
    "GetLeft",
    "GetTop",
    "WaitAnyEvent",
    "WaitAllEvents",
    "SwitchGrab",
    "SwitchCamera",
    "GetSwitch",
    "SetCamera",
    "GetCamera",
    "SetContrast",
    "SetBrightness",
    "GetContrast",
    "GetBrightness",
    "SetHue",
    "SetSaturation",
    "GetHue",
    "GetSaturation",
    "SetPixelFormat",
    "SetVideoLevel",
    "GetVideoLevel",
    "SetChromaControl",
    "GetChromaControl",
    "SetLumaControl",
    "GetLumaControl",
    "SetVideoDetect",
    "GetVideoDetect",
    "SetStrobePeriod",
    "GetStrobePeriod",
    "SetHoldoffStart",
    "SetHoldoffWidth",
    "SetHoldoffMask",
    "GetHoldoffStart",
    "GetHoldoffWidth",
    "GetHoldoffMask",
    "SetDoubleStrobe",
    "GetDoubleStrobe",
    "TriggerStrobe",
    "SyncStrobe",
    "FireStrobe",
    "SetDecisionPoint",
    "GetDecisionPoint",
    "SetDebounce",
    "GetDebounce",
    "GetModelNumber",
};

using OpeningTest = LibraryTest;

// Fills a destination with a marker so that untouched bytes show.
struct Destination {
    static constexpr uint8_t kMarker = 0xEE;
    // The 64 extra bytes beyond the table let a write past the copied length show up as a changed
    // marker.
    uint8_t bytes[kTableSize + 64];
    Destination() { memset(bytes, kMarker, sizeof bytes); }
    // The first `copied` bytes equal the table's and every other byte keeps
    // the marker.
    ::testing::AssertionResult Holds(const uint8_t *table, size_t copied) const {
        for (size_t i = 0; i < sizeof bytes; ++i) {
            // Below `copied` each byte must match the same offset in the table; Untouched passes
            // copied 0, so the null table is never read.
            const uint8_t expected = i < copied ? table[i] : kMarker;
            if (bytes[i] != expected) {
                return ::testing::AssertionFailure()
                       << "byte " << i << " is " << unsigned(bytes[i]) << ", not "
                       << unsigned(expected) << " (" << copied << " bytes copied)";
            }
        }
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult Untouched() const { return Holds(nullptr, 0); }
};

// The version answer must be 640 and the status answer becomes the result; without this script the
// default reply 1 would count as a version mismatch.
int16_t Open(void *destination, int16_t size) {
    driver::Script({{true, 640}, {true, 3}});
    return ZTV_EXPORT(OpenLibrary)(destination, size);
}

TEST_F(OpeningTest, SizesDecideWhatIsCopied) {
    uint8_t table[kTableSize];
    // This first open fills the reference table that later cases compare their copies against.
    ASSERT_EQ(Open(table, int16_t(kTableSize)), 3);
    const void *zero[2] = {nullptr, nullptr};
    ASSERT_EQ(memcmp(table, zero, sizeof zero), 0) << "two zero slots first";

    // Two slots: 16 bytes in a 64-bit form, 8 in a 32-bit one; smaller sizes are refused.
    const int16_t minimum = int16_t(2 * sizeof(void *));
    const int16_t table16 = int16_t(kTableSize);
    // In a 64-bit form this is 315 bytes, three bytes into slot 39, so a copy that rounds to whole
    // slots would fail.
    const int16_t odd = int16_t(39 * sizeof(void *) + 3); // ends inside slot 39
    // Sizes above the table still copy only kTableSize bytes; sizes below two slots, negatives
    // included, return 0 and copy nothing.
    const struct {
        int16_t size;
        int16_t result;
        size_t copied;
    } cases[] = {
        {table16, 3, kTableSize},
        {32767, 3, kTableSize},
        {int16_t(table16 + 1), 3, kTableSize},
        {int16_t(table16 - 1), 3, kTableSize - 1},
        {odd, 3, size_t(odd)},
        {minimum, 3, size_t(minimum)},
        {int16_t(minimum + 1), 3, size_t(minimum + 1)},
        {int16_t(minimum + 2), 3, size_t(minimum + 2)},
        {int16_t(minimum - 1), 0, 0},
        {1, 0, 0},
        {-1, 0, 0},
        {-32768, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        driver::Reset();
        // A fresh marker-filled destination per case, so bytes left over from an earlier case
        // cannot hide a missing write.
        Destination d;
        EXPECT_EQ(Open(d.bytes, c.size), c.result);
        EXPECT_TRUE(d.Holds(table, c.copied));
        // Even refused sizes send the version and status commands, so the size is checked only
        // after both exchanges.
        EXPECT_EQ(driver::Codes(), (std::vector<uint32_t>{136, 100})) << "both commands sent";
    }
}

TEST_F(OpeningTest, SizeZeroTouchesNothingAndMayBeNull) {
    // Size 0 touches no bytes, so a null destination is accepted and the status still comes back.
    EXPECT_EQ(Open(nullptr, 0), 3);
    EXPECT_EQ(driver::Codes(), (std::vector<uint32_t>{136, 100}));
}

TEST_F(OpeningTest, EverySlotIsTheExportOfItsName) {
    InterfaceTable table;
    ASSERT_EQ(Open(&table, sizeof table), 3);
    void *slots[79];
    // Ties the table's layout to exactly 79 pointers, so the slot-by-slot memcpy reads the whole
    // table and nothing more.
    static_assert(sizeof slots == sizeof table, "table size");
    memcpy(slots, &table, sizeof slots);
    for (int k = 0; k < 79; ++k) {
        SCOPED_TRACE(k);
        if (kSlotNames[k] == nullptr) {
            EXPECT_EQ(slots[k], nullptr);
            continue;
        }
        void *exported = host::Symbol(kSlotNames[k]);
        ASSERT_NE(exported, nullptr) << kSlotNames[k];
        EXPECT_EQ(slots[k], exported) << kSlotNames[k];
    }
    // Slot 52 is exported both as SetPixelFormat (checked in the loop) and under the form's own
    // export name, and both resolve to the same address.
    EXPECT_EQ(host::Symbol(ZTV_PIXEL_FORMAT_EXPORT), slots[52]);
    EXPECT_EQ(host::Symbol("OpenLibrary") != nullptr, true);
    EXPECT_EQ(host::Symbol("CloseLibrary") != nullptr, true);
    // Looking the name up must give null.
    EXPECT_EQ(host::Symbol("ShowErrorMessage"), nullptr) << "internal, not exported";

    // A call through the table is the operation itself.
    driver::Reset();
    // The reply 77 comes back unchanged as the model number, and command 40 is the only transfer.
    driver::Script({{true, 77}});
    EXPECT_EQ(table.GetModelNumber(FakeGrabber()), 77);
    EXPECT_EQ(driver::Codes(), std::vector<uint32_t>{40});
    driver::Reset();
    driver::Script({{true, 0}});
    // The reply 0 is returned as the result, and only command 125 is sent in this exchange.
    EXPECT_EQ(table.ZTSetPixelFormat(FakeGrabber(), 0x0218), 0);
    EXPECT_EQ(driver::Codes(), std::vector<uint32_t>{125});
    // Allocating a frame sends no command; freeing it here keeps the heap count at zero for this
    // test's teardown.
    FrameRecord *frame = table.AllocateBuffer(2, 2, ZTV_PIXEL_GRAY8);
    ASSERT_NE(frame, nullptr);
    table.FreeFrame(frame);
}

// One slot of the interface table, called through its typed member with
// harmless arguments, and the commands that call sends when every transfer
// succeeds with the reply 1: queued operations carry NoWait, a wait on a
// request (its own or request 0) ends with one poll, and a geometry setter
// stops continuous grabbing (117, then the poll of its request) first.
struct SlotCall {
    size_t slot;
    const char *name;
    std::function<void()> call;
    std::vector<uint32_t> codes;
};

// Expands to two initialisers: the slot index from the member's offset (16 bytes / 8 gives slot 2
// in a 64-bit form) and the member's name.
#define ZTV_SLOT(member) offsetof(InterfaceTable, member) / sizeof(void *), #member

TEST_F(OpeningTest, EverySlotSendsItsOperationsCommand) {
    InterfaceTable t;
    ASSERT_EQ(Open(&t, sizeof t), 3);
    GrabberRecord *const g = FakeGrabber();
    // AllocateFG in slot 2 sets `made` and FreeFG in slot 3 frees it; likewise AllocateBuffer in
    // slot 19 sets `frame` for FreeFrame in slot 20, so the calls must run in slot order.
    GrabberRecord *made = nullptr;
    FrameRecord *frame = nullptr;
    const uint16_t nw = ZTV_NOWAIT;
    const SlotCall calls[] = {
        {ZTV_SLOT(AllocateFG), [&] { made = t.AllocateFG(0); }, {101}},
        {ZTV_SLOT(FreeFG), [&] { t.FreeFG(made); }, {102}},
        {ZTV_SLOT(ReadRevision), [&] { t.ReadRevision(g); }, {1}},
        {ZTV_SLOT(Reset), [&] { t.Reset(g); }, {2}},
        {ZTV_SLOT(CheckError), [&] { t.CheckError(g); }, {3}},
        {ZTV_SLOT(ReadProtection), [&] { t.ReadProtection(g); }, {4}},
        {ZTV_SLOT(ReadSerial), [&] { t.ReadSerial(g); }, {5}},
        {ZTV_SLOT(GetIOType), [&] { t.GetIOType(g, 0); }, {6}},
        {ZTV_SLOT(SetIOType), [&] { t.SetIOType(g, 0, 0); }, {11, 135}},
        {ZTV_SLOT(ReadIO), [&] { t.ReadIO(g); }, {8}},
        {ZTV_SLOT(WriteImmediateIO), [&] { t.WriteImmediateIO(g, 0, 0); }, {9}},
        {ZTV_SLOT(Grab), [&] { t.Grab(g, nullptr, nw); }, {116}},
        {ZTV_SLOT(Wait), [&] { t.Wait(g, nw); }, {103}},
        {ZTV_SLOT(WaitVB), [&] { t.WaitVB(g); }, {10}},
        {ZTV_SLOT(WaitFinished), [&] { t.WaitFinished(g, 1); }, {11}},
        {ZTV_SLOT(IsFinished), [&] { t.IsFinished(g, 1); }, {11}},
        {ZTV_SLOT(KillQueue), [&] { t.KillQueue(g); }, {12}},
        {ZTV_SLOT(AllocateBuffer), [&] { frame = t.AllocateBuffer(2, 2, ZTV_PIXEL_GRAY8); }, {}},
        {ZTV_SLOT(FreeFrame), [&] { t.FreeFrame(frame); }, {}},
        {ZTV_SLOT(SetFieldCount), [&] { t.SetFieldCount(g, 1); }, {13}},
        {ZTV_SLOT(GetFieldCount), [&] { t.GetFieldCount(g); }, {14}},
        {ZTV_SLOT(GrabContinuous), [&] { t.GrabContinuous(g, nullptr, 0, nw); }, {117}},
        {ZTV_SLOT(VideoType), [&] { t.VideoType(g); }, {20}},
        {ZTV_SLOT(SetXResolution), [&] { t.SetXResolution(g, 0); }, {117, 11, 126}},
        {ZTV_SLOT(SetYResolution), [&] { t.SetYResolution(g, 0); }, {117, 11, 127}},
        {ZTV_SLOT(SetWidth), [&] { t.SetWidth(g, 0); }, {117, 11, 128}},
        {ZTV_SLOT(SetHeight), [&] { t.SetHeight(g, 0); }, {117, 11, 129}},
        {ZTV_SLOT(SetLeft), [&] { t.SetLeft(g, 0); }, {117, 11, 130}},
        {ZTV_SLOT(SetTop), [&] { t.SetTop(g, 0); }, {117, 11, 131}},
        {ZTV_SLOT(GetXResolution), [&] { t.GetXResolution(g); }, {21}},
        {ZTV_SLOT(GetYResolution), [&] { t.GetYResolution(g); }, {22}},
        {ZTV_SLOT(GetWidth), [&] { t.GetWidth(g); }, {23}},
        {ZTV_SLOT(GetHeight), [&] { t.GetHeight(g); }, {24}},
        {ZTV_SLOT(GetLeft), [&] { t.GetLeft(g); }, {25}},
        {ZTV_SLOT(GetTop), [&] { t.GetTop(g); }, {26}},
        {ZTV_SLOT(WaitAnyEvent), [&] { t.WaitAnyEvent(g, 0, 0, 0, nw); }, {108}},
        {ZTV_SLOT(WaitAllEvents), [&] { t.WaitAllEvents(g, 0, 0, 0, nw); }, {109}},
        {ZTV_SLOT(SwitchGrab), [&] { t.SwitchGrab(g, 0, 0, 0, 0, nw); }, {118}},
        {ZTV_SLOT(SwitchCamera), [&] { t.SwitchCamera(g, nw); }, {110}},
        {ZTV_SLOT(GetSwitch), [&] { t.GetSwitch(g); }, {27}},
        {ZTV_SLOT(SetCamera), [&] { t.SetCamera(g, 0, nw); }, {111}},
        {ZTV_SLOT(GetCamera), [&] { t.GetCamera(g); }, {28}},
        {ZTV_SLOT(SetContrast), [&] { t.SetContrast(g, 1.0f, nw); }, {104}},
        {ZTV_SLOT(SetBrightness), [&] { t.SetBrightness(g, 0.0f, nw); }, {105}},
        {ZTV_SLOT(GetContrast), [&] { t.GetContrast(g); }, {112}},
        {ZTV_SLOT(GetBrightness), [&] { t.GetBrightness(g); }, {113}},
        {ZTV_SLOT(SetHue), [&] { t.SetHue(g, 0.0f, nw); }, {106}},
        {ZTV_SLOT(SetSaturation), [&] { t.SetSaturation(g, 1.0f, nw); }, {107}},
        {ZTV_SLOT(GetHue), [&] { t.GetHue(g); }, {114}},
        {ZTV_SLOT(GetSaturation), [&] { t.GetSaturation(g); }, {115}},
        {ZTV_SLOT(ZTSetPixelFormat), [&] { t.ZTSetPixelFormat(g, ZTV_PIXEL_RGB24); }, {125, 11}},
        {ZTV_SLOT(SetVideoLevel), [&] { t.SetVideoLevel(g, 1.0f); }, {11, 119}},
        {ZTV_SLOT(GetVideoLevel), [&] { t.GetVideoLevel(g); }, {120}},
        {ZTV_SLOT(SetChromaControl), [&] { t.SetChromaControl(g, 0); }, {11, 132}},
        {ZTV_SLOT(GetChromaControl), [&] { t.GetChromaControl(g); }, {29}},
        {ZTV_SLOT(SetLumaControl), [&] { t.SetLumaControl(g, 0); }, {11, 133}},
        {ZTV_SLOT(GetLumaControl), [&] { t.GetLumaControl(g); }, {30}},
        {ZTV_SLOT(SetVideoDetect), [&] { t.SetVideoDetect(g, 0); }, {117, 11, 134}},
        {ZTV_SLOT(GetVideoDetect), [&] { t.GetVideoDetect(g); }, {31}},
        {ZTV_SLOT(SetStrobePeriod), [&] { t.SetStrobePeriod(g, 0, 0.001f); }, {121}},
        {ZTV_SLOT(GetStrobePeriod), [&] { t.GetStrobePeriod(g, 0); }, {123}},
        {ZTV_SLOT(SetHoldoffStart), [&] { t.SetHoldoffStart(g, 0, 0); }, {15}},
        {ZTV_SLOT(SetHoldoffWidth), [&] { t.SetHoldoffWidth(g, 0, 0); }, {16}},
        {ZTV_SLOT(SetHoldoffMask), [&] { t.SetHoldoffMask(g, 0); }, {17}},
        {ZTV_SLOT(GetHoldoffStart), [&] { t.GetHoldoffStart(g, 0); }, {32}},
        {ZTV_SLOT(GetHoldoffWidth), [&] { t.GetHoldoffWidth(g, 0); }, {33}},
        {ZTV_SLOT(GetHoldoffMask), [&] { t.GetHoldoffMask(g); }, {34}},
        {ZTV_SLOT(SetDoubleStrobe), [&] { t.SetDoubleStrobe(g, 0, 0.001f); }, {122}},
        {ZTV_SLOT(GetDoubleStrobe), [&] { t.GetDoubleStrobe(g, 0); }, {124}},
        {ZTV_SLOT(TriggerStrobe), [&] { t.TriggerStrobe(g, 0, 0); }, {37}},
        {ZTV_SLOT(SyncStrobe), [&] { t.SyncStrobe(g, 0, 0, 0); }, {38}},
        {ZTV_SLOT(FireStrobe), [&] { t.FireStrobe(g, 0); }, {39}},
        {ZTV_SLOT(SetDecisionPoint), [&] { t.SetDecisionPoint(g, 0, 0); }, {18}},
        {ZTV_SLOT(GetDecisionPoint), [&] { t.GetDecisionPoint(g, 0); }, {35}},
        {ZTV_SLOT(SetDebounce), [&] { t.SetDebounce(g, 0, 0); }, {19}},
        {ZTV_SLOT(GetDebounce), [&] { t.GetDebounce(g, 0); }, {36}},
        {ZTV_SLOT(GetModelNumber), [&] { t.GetModelNumber(g); }, {40}},
    };
    // Seventy-seven calls cover slots 2 to 78; slots 0 and 1 hold no operation.
    ASSERT_EQ(sizeof calls / sizeof calls[0], 77u) << "every slot from 2 to 78";
    for (size_t i = 0; i < 77; ++i) {
        const SlotCall &c = calls[i];
        SCOPED_TRACE(c.name);
        // A row out of place would run FreeFG or FreeFrame before their allocation, so the order
        // is asserted before each call.
        ASSERT_EQ(c.slot, i + 2) << "in slot order";
        driver::Reset();
        c.call();
        EXPECT_EQ(driver::Codes(), c.codes);
        for (const Transfer &sent : driver::Transfers()) {
            // Allocating a grabber (101) passes no grabber and freeing one (102) passes `made`, so
            // only other codes must carry the fake grabber in slot 1.
            if (sent.code != 101 && sent.code != 102) {
                EXPECT_EQ(sent.slot[1], uint64_t(uintptr_t(g))) << "code " << sent.code;
            }
        }
        // Stops the test before FreeFG runs if AllocateFG gave back null.
        if (c.slot == 2) {
            ASSERT_NE(made, nullptr);
        }
        if (c.slot == 19) {
            ASSERT_NE(frame, nullptr);
        }
    }
    // The host heap was reset in SetUp, so zero live blocks shows that FreeFG and FreeFrame
    // released what the two allocations took.
    EXPECT_EQ(host::LiveBlocks(), 0) << "the grabber and the frame went back";
}

#undef ZTV_SLOT

TEST_F(OpeningTest, VersionMismatchShowsTheBoxEveryTime) {
    // The last value is -640 cut to 16 bits, 0xFD80, which differs from 640 in its low half and so
    // must also be a mismatch.
    const uint64_t versions[] = {639, 641, uint64_t(int64_t(-640)) & 0xFFFF};
    for (uint64_t version : versions) {
        SCOPED_TRACE(version);
        driver::Reset();
        // Records are cleared per version so that exactly two message boxes belong to its two
        // calls.
        host::ResetRecords();
        Destination d;
        // The same mismatch twice must show the box twice, not only on the first open.
        for (int call = 0; call < 2; ++call) {
            driver::Script({{true, version}, {true, 3}});
            EXPECT_EQ(ZTV_EXPORT(OpenLibrary)(d.bytes, int16_t(kTableSize)), 0);
        }
        EXPECT_TRUE(d.Untouched());
        // After a mismatch the status command 100 is never sent, so each call makes a single
        // transfer.
        EXPECT_EQ(driver::Codes(), (std::vector<uint32_t>{136, 136})) << "no command 100";
        const std::vector<host::MessageCall> messages = host::Messages();
        ASSERT_EQ(messages.size(), 2u);
        for (const host::MessageCall &m : messages) {
            EXPECT_EQ(m.text, "ZTV Driver: inconsistent version number.");
#ifdef _WIN32
            // Empty caption, style 0x10 and a null owner are what the Windows host records for
            // this box.
            EXPECT_EQ(m.caption, "");
            EXPECT_EQ(m.style, 0x10u);
            EXPECT_TRUE(m.ownerNull);
#endif
        }
    }
}

TEST_F(OpeningTest, OnlyTheLowHalfOfTheVersionCounts) {
    // The upper half 0xDEAD is ignored and the low 16 bits equal 640, so the call returns the
    // status 9 with no box.
    driver::Script({{true, 0xDEAD0000u | 640}, {true, 9}});
    EXPECT_EQ(ZTV_EXPORT(OpenLibrary)(nullptr, 0), 9);
    EXPECT_TRUE(host::Messages().empty());
}

TEST_F(OpeningTest, StatusMustBePositive) {
    // Read as 16-bit signed numbers these are 0, -1 and -32768, none of them positive, so each
    // open returns 0 and copies nothing.
    for (uint64_t status : {uint64_t(0), uint64_t(0xFFFF), uint64_t(0x8000)}) {
        Destination d;
        driver::Script({{true, 640}, {true, status}});
        EXPECT_EQ(ZTV_EXPORT(OpenLibrary)(d.bytes, int16_t(kTableSize)), 0);
        EXPECT_TRUE(d.Untouched());
    }
    EXPECT_TRUE(host::Messages().empty());
}

TEST_F(OpeningTest, FailedTransfersRefuseTheDriver) {
    // A failed transfer leaves the block alone, so the scripted 640 never reaches the library.
    driver::Script({{false, 640}});
    EXPECT_EQ(ZTV_EXPORT(OpenLibrary)(nullptr, 0), 0);
    EXPECT_EQ(host::Messages().size(), 1u) << "a version of 0 is a mismatch";
    // Here the version matches but the status transfer fails, and the open still returns 0.
    driver::Script({{true, 640}, {false, 3}});
    EXPECT_EQ(ZTV_EXPORT(OpenLibrary)(nullptr, 0), 0);
}

TEST_F(OpeningTest, CloseLibraryDoesNothing) {
    auto closeLibrary = ZTV_EXPORT(CloseLibrary);
    // Neither 0 nor -1 makes CloseLibrary send any transfer.
    closeLibrary(0);
    closeLibrary(-1);
    EXPECT_TRUE(driver::Transfers().empty());
}

} // namespace
