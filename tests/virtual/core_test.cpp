// The board core linked directly, on a test host: its trace, read back line
// by line (what a user sees when a program misbehaves), its field clock, and
// what it does when its own resources fail or an answer cannot be written.
#include <string.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core_host.h"
#include "machine.h"

namespace {

using namespace ztv::board;

// A single-plane frame in this process's memory.
struct TestFrame {
    // Value-initialization zeroes every field the constructor does not set.
    FrameRecord record = {};
    std::vector<uint8_t> pixels;
    // The pixel buffer is width times height times bytesPerPixel; record.data and record.pixels
    // both point into it, so the TestFrame must outlive any grab of it.
    TestFrame(int16_t width, int16_t height, uint16_t type, size_t bytesPerPixel)
        : pixels(size_t(width) * size_t(height) * bytesPerPixel) {
        record.width = width;
        record.height = height;
        record.pixelType = type;
        record.planeCount = 1;
        record.bufferKind = 2;
        record.data = record.pixels = pixels.data();
    }
    // The core takes a frame as the record's address carried in a slot.
    Slot Handle() const { return Slot(uintptr_t(&record)); }
};

// Pairs a board machine with its test host and a grabber record whose token names board 0.
struct Model {
    CoreHost host;
    ZtvBoardMachine *machine = nullptr;
    GrabberRecord grabber = {};
    // The host clock follows the chosen time mode, and GetModelNumber is put on the refuse list so
    // the trace can show fault injection; passing allocate false lets a test prepare the host
    // before any board is taken.
    explicit Model(int32_t time = ZTV_BOARD_TIME_STEPPED, bool allocate = true) {
        ZtvBoardSettings s = ztv_board_default_settings();
        s.time = time;
        host.realClock = time == ZTV_BOARD_TIME_REAL;
        SetCode(s.refuse, kGetModelNumber);
        const ZtvBoardHost h = host.Host();
        machine = ztv_board_create(&s, &h);
        // The token is the allocation reply; 0 means refused.
        if (allocate) grabber.boardToken = int32_t(Send(kBoardAllocate, {0}));
    }
    ~Model() { ztv_board_destroy(machine); }
    // Sends a block from `block`; the reply, or all ones when the transfer
    // fails.
    Slot SendFrom(CommandBlock &b) {
        // Anything other than ZTV_TRANSFER_DONE gives all ones, which no successful reply in these
        // tests equals.
        if (ztv_board_transfer(machine, uintptr_t(&b), sizeof b, ZTV_OUTPUT_SIZE) !=
            ZTV_TRANSFER_DONE)
            return Slot(~Slot(0));
        return b.slot[1];
    }
    // Commands that name no grabber, such as allocation, put their arguments from slot 1.
    Slot Send(uint32_t code, std::initializer_list<Slot> args) {
        CommandBlock b = {};
        b.slot[0] = code;
        int i = 1;
        for (Slot a : args)
            b.slot[i++] = a;
        return SendFrom(b);
    }
    // Commands on the board put the grabber's address in slot 1 and their arguments after it.
    Slot On(uint32_t code, std::initializer_list<Slot> args = {}) {
        CommandBlock b = {};
        b.slot[0] = code;
        b.slot[1] = Slot(uintptr_t(&grabber));
        int i = 2;
        for (Slot a : args)
            b.slot[i++] = a;
        return SendFrom(b);
    }
};

TEST(VirtualTrace, LinesSayWhatHappenedAndWhy) {
    Model m;
    ASSERT_NE(m.grabber.boardToken, 0);
    // The small frame is refused for being under the 640x480 window, and the gray frame because
    // the board delivers RGB24.
    const TestFrame small(320, 240, ZTV_PIXEL_RGB24, 3), grey(640, 480, ZTV_PIXEL_GRAY8, 1);
    m.On(kGrab, {small.Handle(), 0});
    m.On(kGrab, {grey.Handle(), ZTV_NOWAIT});
    // FireStrobe with mask 0x5 traces strobes 0 and 2 before its own line; SyncStrobe with a delay
    // of 2 fires strobe 1 at field 2, after the second WaitVB.
    m.On(kFireStrobe, {0x5});
    m.On(kSyncStrobe, {1, 2, 0});
    m.On(kWaitVB);
    m.On(kWaitVB);
    m.On(kWaitVB);
    m.On(kGetModelNumber);
    m.On(kZTSetPixelFormat, {0x77});
    // The first handle issued is 0xFFFFFFF0, and KillQueue traces it as discarded before its own
    // line.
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
    // The count is asserted first so the loop never indexes past the expected list.
    ASSERT_EQ(m.host.lines.size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < m.host.lines.size(); ++i)
        EXPECT_TRUE(std::regex_search(m.host.lines[i], std::regex(expected[i]))) << m.host.lines[i];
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
    // Each case checks both directions, and that one nanosecond earlier still falls in the
    // previous field; for example, 60000 NTSC fields are exactly 1001 seconds.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "standard " << c.standard << ", " << c.fields);
        EXPECT_EQ(FieldsToNanoseconds(c.standard, c.fields), c.ns);
        EXPECT_EQ(NanosecondsToFields(c.standard, c.ns), c.fields)
            << "the field has begun at its start";
        if (c.fields > 0) {
            EXPECT_EQ(NanosecondsToFields(c.standard, c.ns - 1), c.fields - 1)
                << "and not a nanosecond before";
        }
    }
    // A time before zero counts as field 0.
    EXPECT_EQ(NanosecondsToFields(ZTV_VIDEO_NTSC, -1), 0u);
}

// The board's own failures are errors it reports: never a throw or an
// abort, never "dropped", never a frame called good that was not written.
TEST(VirtualBoardFailures, ReportedAsTheBoards) {
    {
        SCOPED_TRACE("no memory for the machine");
        CoreHost host;
        // With no allocation allowed, the first allocation ztv_board_create makes fails, and it
        // answers null.
        host.allocationsLeft = 0;
        const ZtvBoardSettings s = ztv_board_default_settings();
        const ZtvBoardHost h = host.Host();
        EXPECT_EQ(ztv_board_create(&s, &h), nullptr);
    }
    {
        SCOPED_TRACE("no memory to render into");
        Model m;
        // The limit is set after the machine exists, so only the render's allocation fails; the
        // grab is still queued and returns a handle.
        m.host.allocationsLeft = 0;
        const TestFrame frame(640, 480, ZTV_PIXEL_RGB24, 3);
        const Slot request = m.On(kGrab, {frame.Handle(), 0});
        ASSERT_NE(request, 0u);
        for (int i = 0; i < 3; ++i)
            m.On(kWaitVB);
        EXPECT_EQ(int16_t(m.On(kIsFinished, {request})), ZTV_FINISHED_FAILED);
        EXPECT_EQ(m.On(kCheckError), Slot(ZTV_ERROR_BOARD));
        EXPECT_EQ(frame.pixels[0], 0) << "nothing written";
        // -1 lifts the limit, so the next grab renders normally.
        m.host.allocationsLeft = -1;
        const Slot again = m.On(kGrab, {frame.Handle(), 0});
        for (int i = 0; i < 3; ++i)
            m.On(kWaitVB);
        EXPECT_EQ(int16_t(m.On(kIsFinished, {again})), ZTV_FINISHED_DONE) << "memory is back";
    }
    {
        SCOPED_TRACE("no thread for real time");
        // Allocation is left until threadsFail is set, so the real-time thread cannot start when
        // the board is taken.
        Model m(ZTV_BOARD_TIME_REAL, false);
        m.host.threadsFail = true;
        m.grabber.boardToken = int32_t(m.Send(kBoardAllocate, {0}));
        ASSERT_NE(m.grabber.boardToken, 0) << "the board still answers, at every command";
        EXPECT_EQ(m.On(kGetWidth), 640u);
        // The failure appears as the ZTV_ERROR_BOARD bit while the board keeps answering with its
        // normal values, such as 640 for the width.
        EXPECT_EQ(m.On(kCheckError) & ZTV_ERROR_BOARD, Slot(ZTV_ERROR_BOARD));
        m.host.threadsFail = false;
        m.On(kGetWidth);
        EXPECT_EQ(m.On(kCheckError), 0u) << "the thread started at the next command";
    }
}

// A command whose reply cannot be written back (a block in read-only
// memory) has no effect: nothing is allocated, queued or changed.
TEST(VirtualBoardTransfer, UnanswerableBlockChangesNothing) {
    Model m;
    const TestFrame frame(640, 480, ZTV_PIXEL_RGB24, 3);
    struct Case {
        const char *name;
        uint32_t code;
        Slot arguments[3];
        uint32_t check; // a getter whose answer must not change
    } cases[] = {
        {"allocation", kBoardAllocate, {1}, 0},
        {"a grab", kGrab, {Slot(uintptr_t(&m.grabber)), frame.Handle(), 0}, 0},
        {"a setter", kSetWidth, {Slot(uintptr_t(&m.grabber)), 320}, kGetWidth},
        {"a free", kBoardFree, {Slot(uintptr_t(&m.grabber))}, kGetWidth},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The getter's answer is read before the transfer, so it can be compared afterwards.
        const Slot before = c.check ? m.On(c.check) : 0;
        CommandBlock block = {};
        block.slot[0] = c.code;
        for (int i = 0; i < 3; ++i)
            block.slot[1 + i] = c.arguments[i];
        // The copy lets the test show the core wrote nothing into the refused block.
        const CommandBlock sent = block;
        // The host's Write refuses this range, so no reply can be written and the transfer must
        // report ZTV_TRANSFER_FAULT.
        m.host.readOnlyBegin = uintptr_t(&block);
        m.host.readOnlyEnd = uintptr_t(&block) + sizeof block;
        EXPECT_EQ(ztv_board_transfer(m.machine, uintptr_t(&block), sizeof block, ZTV_OUTPUT_SIZE),
                  ZTV_TRANSFER_FAULT);
        // The range is cleared before the check so On can be answered normally.
        m.host.readOnlyBegin = m.host.readOnlyEnd = 0;
        EXPECT_EQ(memcmp(&block, &sent, sizeof block), 0);
        if (c.check) {
            EXPECT_EQ(m.On(c.check), before);
        }
    }
    // The queue-wide query answers 1, so the refused grab was never queued.
    EXPECT_EQ(m.On(kIsFinished, {0}), 1u) << "no request was queued";
    EXPECT_NE(m.Send(kBoardAllocate, {1}), 0u) << "board 1 was not lost";
    // Block address 0 faults, because the host refuses reads at 0.
    EXPECT_EQ(ztv_board_transfer(m.machine, 0, ZTV_BLOCK_SIZE, ZTV_OUTPUT_SIZE),
              ZTV_TRANSFER_FAULT);
    CommandBlock block = {};
    EXPECT_EQ(ztv_board_transfer(m.machine, uintptr_t(&block), ZTV_BLOCK_SIZE / 2, ZTV_OUTPUT_SIZE),
              ZTV_TRANSFER_LENGTH)
        << "another form's block";
}

// A board that another process holds is refused until it lets go.
TEST(VirtualBoardOwnership, AnotherProcessesBoardIsRefused) {
    Model m(ZTV_BOARD_TIME_STEPPED, false);
    // Bit 0 marks board 0 as held by another process; board 1 stays free.
    m.host.takenElsewhere = 1;
    EXPECT_EQ(m.Send(kBoardAllocate, {0}), 0u);
    EXPECT_TRUE(std::regex_search(m.host.lines.back(), std::regex("held by another process")))
        << m.host.lines.back();
    EXPECT_NE(m.Send(kBoardAllocate, {1}), 0u);
    // Clearing the bit lets board 0 be allocated again.
    m.host.takenElsewhere = 0;
    EXPECT_NE(m.Send(kBoardAllocate, {0}), 0u);
}

} // namespace
