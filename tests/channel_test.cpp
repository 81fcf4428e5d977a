// The driver channel: device connection at load and unload, the command block
// and its transfer, and the operations that send one command.
#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "library_fixture.h"

namespace {

// Tests the library's connection to the driver device as it loads and unloads, and the operations
// that send exactly one command block. ConnectionTest calls host::Load and host::Unload with the
// device names made present or absent, then checks the recorded opens and closes. The one-command
// tests compare each block's code and slots 1 to 7 with a table, and each result with the reply
// width its kind reads. The same table is checked against the protocol header's rows, and two
// threads show that replies are not crossed. kDeviceNames is indexed by host::Device.
const char *const kDeviceNames[2] = {ZTV_DEVICE, ZTV_DEVICE_SECOND};

// Checks one recorded open. The name must match the device. On Windows it checks the access,
// share, null security and disposition, plus a flags value that differs between the two devices;
// elsewhere it checks read-write access with close-on-exec.
void ExpectOpen(const host::OpenCall &call, host::Device device) {
    EXPECT_EQ(call.name, kDeviceNames[device]);
#ifdef _WIN32
    EXPECT_EQ(call.access, 0xC0000000u);
    EXPECT_EQ(call.share, 0u);
    EXPECT_TRUE(call.securityNull);
    EXPECT_EQ(call.disposition, 3u);
    EXPECT_EQ(call.flags, device == host::kZtv ? 0x80u : 0x04000000u);
#else
    EXPECT_EQ(call.access, uint32_t(02 | 02000000)); // O_RDWR | O_CLOEXEC
#endif
}

// Connection tests load the library themselves, so SetUp only clears the records. TearDown
// unloads, then makes the first device present and the second absent, so each test's Load starts
// from that arrangement.
class ConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        driver::Reset();
        host::ResetRecords();
    }
    void TearDown() override {
        ExpectSoundTraffic();
        host::Unload();
        host::SetDevice(host::kZtv, true);
        host::SetDevice(host::kZtvVxd, false);
    }
};

// With both devices present only the first is opened, and loading sends no transfer.
TEST_F(ConnectionTest, FirstNameOpensAndSecondIsNeverTried) {
    host::SetDevice(host::kZtv, true);
    host::SetDevice(host::kZtvVxd, true);
    ASSERT_TRUE(host::Load());
    const std::vector<host::OpenCall> opens = host::Opens();
    ASSERT_EQ(opens.size(), 1u);
    ExpectOpen(opens[0], host::kZtv);
    EXPECT_TRUE(driver::Transfers().empty()) << "loading sends nothing";
    host::Unload();
    EXPECT_EQ(host::Closes(), 1);
    EXPECT_TRUE(host::DeviceExists(host::kZtv)) << "the first name is not deleted on close";
}

// The first open fails and the second succeeds.
TEST_F(ConnectionTest, SecondNameServesWhenFirstIsMissing) {
    host::SetDevice(host::kZtv, false);
    host::SetDevice(host::kZtvVxd, true);
    ASSERT_TRUE(host::Load());
    const std::vector<host::OpenCall> opens = host::Opens();
    ASSERT_EQ(opens.size(), 2u);
    ExpectOpen(opens[0], host::kZtv);
    EXPECT_FALSE(opens[0].succeeded);
    ExpectOpen(opens[1], host::kZtvVxd);
    EXPECT_TRUE(opens[1].succeeded);

    // GetWidth then goes over the second device: one transfer, answered with 42, and unloading
    // closes it once.
    driver::Script({{true, 42}});
    EXPECT_EQ(ZTV_EXPORT(GetWidth)(FakeGrabber()), 42);
    EXPECT_EQ(driver::Transfers().size(), 1u);
    host::Unload();
    EXPECT_EQ(host::Closes(), 1);
#ifdef _WIN32
    EXPECT_FALSE(host::DeviceExists(host::kZtvVxd)) << "delete-on-close removes the target";
#endif
}

TEST_F(ConnectionTest, NoDevice) {
    host::SetDevice(host::kZtv, false);
    host::SetDevice(host::kZtvVxd, false);
#ifdef _WIN32
    EXPECT_FALSE(host::Load()) << "the load fails";
#else
    // A Linux load cannot be refused: the library stays loaded, unconnected,
    // and makes no system call for any operation.
    ASSERT_TRUE(host::Load());
    // Every operation returns 0 without a transfer; OpenLibrary gets a zeroed 316-byte table and
    // its size.
    uint8_t table[316] = {};
    EXPECT_EQ(ZTV_EXPORT(OpenLibrary)(table, sizeof table), 0);
    EXPECT_EQ(ZTV_EXPORT(GetWidth)(FakeGrabber()), 0);
    EXPECT_EQ(ZTV_EXPORT(ReadSerial)(FakeGrabber()), 0);
    EXPECT_EQ(ZTV_EXPORT(Reset)(FakeGrabber()), 0);
    EXPECT_EQ(ZTV_EXPORT(WaitFinished)(FakeGrabber(), 5), 0);
#endif
    // On either system both names are tried exactly once.
    EXPECT_EQ(host::Opens().size(), 2u);
    EXPECT_TRUE(driver::Transfers().empty());
    EXPECT_TRUE(host::Messages().empty()) << "no message on this path";
    host::Unload();
    EXPECT_EQ(host::Closes(), 0) << "nothing was opened, nothing is closed";
}

TEST_F(ConnectionTest, ThreadsStartingAndEndingDoNothing) {
    ASSERT_TRUE(host::Load());
    // Load's own open is cleared from the records first, so any open, close or transfer seen later
    // would come from thread start or exit.
    host::ResetRecords();
    std::thread([] {}).join();
    std::thread([] {}).join();
    EXPECT_TRUE(host::Opens().empty());
    EXPECT_EQ(host::Closes(), 0);
    EXPECT_TRUE(driver::Transfers().empty());
}

// The operations that do nothing but send one command.
enum class ReplyKind { k16, k32, kSuccess };

// One single-command operation: its code, a call widened to int64_t, the values that slot 1 onward
// must hold (the grabber first) and the reply width it reads. kSuccess operations answer by
// transfer success alone.
struct OneCommand {
    const char *name;
    uint32_t code;
    std::function<int64_t()> call;
    std::vector<uint64_t> slots; // slots 1.. as the driver must see them
    ReplyKind reply;
};

// The fake grabber's pointer value as it appears in slot 1 of every block.
const uint64_t kG = uint64_t(uintptr_t(FakeGrabber()));

// The 39 operations take arguments that expose each slot's width. 16-bit arguments are
// zero-extended from their low 16 bits (-2 as 0xFFFE, -32768 as 0x8000), and 32-bit ones arrive as
// their low 32 bits (-5 as 0xFFFFFFFB). GetHoldoffMask's result is cast to int32_t so it compares
// as the signed value the k32 check expects.
std::vector<OneCommand> OneCommandOperations() {
    GrabberRecord *g = FakeGrabber();
    using R = ReplyKind;
    return {
        {"ReadRevision", 1, [=] { return ZTV_EXPORT(ReadRevision)(g); }, {kG}, R::k16},
        {"Reset", 2, [=] { return ZTV_EXPORT(Reset)(g); }, {kG}, R::kSuccess},
        {"CheckError", 3, [=] { return ZTV_EXPORT(CheckError)(g); }, {kG}, R::k32},
        {"ReadProtection", 4, [=] { return ZTV_EXPORT(ReadProtection)(g); }, {kG}, R::k16},
        {"ReadSerial", 5, [=] { return ZTV_EXPORT(ReadSerial)(g); }, {kG}, R::k32},
        {"GetIOType", 6, [=] { return ZTV_EXPORT(GetIOType)(g, -2); }, {kG, 0xFFFE}, R::k16},
        {"ReadIO", 8, [=] { return ZTV_EXPORT(ReadIO)(g); }, {kG}, R::k32},
        {"WriteImmediateIO",
         9,
         [=] { return ZTV_EXPORT(WriteImmediateIO)(g, int32_t(0x89ABCDEF), -1); },
         {kG, 0x89ABCDEF, 0xFFFFFFFF},
         R::k16},
        {"WaitVB", 10, [=] { return ZTV_EXPORT(WaitVB)(g); }, {kG}, R::k16},
        {"IsFinished",
         11,
         [=] { return ZTV_EXPORT(IsFinished)(g, 0xFEDCBA98u); },
         {kG, 0xFEDCBA98},
         R::k16},
        {"KillQueue", 12, [=] { return ZTV_EXPORT(KillQueue)(g); }, {kG}, R::kSuccess},
        {"SetFieldCount",
         13,
         [=] { return ZTV_EXPORT(SetFieldCount)(g, 0x12345); },
         {kG, 0x12345},
         R::k16},
        {"GetFieldCount", 14, [=] { return ZTV_EXPORT(GetFieldCount)(g); }, {kG}, R::k32},
        {"SetHoldoffStart",
         15,
         [=] { return ZTV_EXPORT(SetHoldoffStart)(g, 3, -1); },
         {kG, 3, 0xFFFF},
         R::k16},
        {"SetHoldoffWidth",
         16,
         [=] { return ZTV_EXPORT(SetHoldoffWidth)(g, -3, 7); },
         {kG, 0xFFFD, 7},
         R::k16},
        {"SetHoldoffMask",
         17,
         [=] { return ZTV_EXPORT(SetHoldoffMask)(g, 0xF0F0F0F1u); },
         {kG, 0xF0F0F0F1},
         R::k16},
        {"SetDecisionPoint",
         18,
         [=] { return ZTV_EXPORT(SetDecisionPoint)(g, 1, 2); },
         {kG, 1, 2},
         R::k16},
        {"SetDebounce",
         19,
         [=] { return ZTV_EXPORT(SetDebounce)(g, 2, -32768); },
         {kG, 2, 0x8000},
         R::k16},
        {"VideoType", 20, [=] { return ZTV_EXPORT(VideoType)(g); }, {kG}, R::k16},
        {"GetXResolution", 21, [=] { return ZTV_EXPORT(GetXResolution)(g); }, {kG}, R::k16},
        {"GetYResolution", 22, [=] { return ZTV_EXPORT(GetYResolution)(g); }, {kG}, R::k16},
        {"GetWidth", 23, [=] { return ZTV_EXPORT(GetWidth)(g); }, {kG}, R::k16},
        {"GetHeight", 24, [=] { return ZTV_EXPORT(GetHeight)(g); }, {kG}, R::k16},
        {"GetLeft", 25, [=] { return ZTV_EXPORT(GetLeft)(g); }, {kG}, R::k16},
        {"GetTop", 26, [=] { return ZTV_EXPORT(GetTop)(g); }, {kG}, R::k16},
        {"GetSwitch", 27, [=] { return ZTV_EXPORT(GetSwitch)(g); }, {kG}, R::k16},
        {"GetCamera", 28, [=] { return ZTV_EXPORT(GetCamera)(g); }, {kG}, R::k16},
        {"GetChromaControl", 29, [=] { return ZTV_EXPORT(GetChromaControl)(g); }, {kG}, R::k16},
        {"GetLumaControl", 30, [=] { return ZTV_EXPORT(GetLumaControl)(g); }, {kG}, R::k16},
        {"GetVideoDetect", 31, [=] { return ZTV_EXPORT(GetVideoDetect)(g); }, {kG}, R::k16},
        {"GetHoldoffStart", 32, [=] { return ZTV_EXPORT(GetHoldoffStart)(g, 5); }, {kG, 5}, R::k16},
        {"GetHoldoffWidth",
         33,
         [=] { return ZTV_EXPORT(GetHoldoffWidth)(g, -1); },
         {kG, 0xFFFF},
         R::k16},
        {"GetHoldoffMask",
         34,
         [=] { return int32_t(ZTV_EXPORT(GetHoldoffMask)(g)); },
         {kG},
         R::k32},
        {"GetDecisionPoint",
         35,
         [=] { return ZTV_EXPORT(GetDecisionPoint)(g, 9); },
         {kG, 9},
         R::k16},
        {"GetDebounce",
         36,
         [=] { return ZTV_EXPORT(GetDebounce)(g, 0x7FFF); },
         {kG, 0x7FFF},
         R::k16},
        {"TriggerStrobe",
         37,
         [=] { return ZTV_EXPORT(TriggerStrobe)(g, -1, int32_t(0x80000001)); },
         {kG, 0xFFFF, 0x80000001},
         R::k16},
        {"SyncStrobe",
         38,
         [=] { return ZTV_EXPORT(SyncStrobe)(g, 1, -1, 0x7FFF); },
         {kG, 1, 0xFFFF, 0x7FFF},
         R::k16},
        {"FireStrobe", 39, [=] { return ZTV_EXPORT(FireStrobe)(g, -5); }, {kG, 0xFFFFFFFB}, R::k16},
        {"GetModelNumber", 40, [=] { return ZTV_EXPORT(GetModelNumber)(g); }, {kG}, R::k16},
    };
}

using OneCommandTest = LibraryTest;

TEST_F(OneCommandTest, EachSendsItsBlockAndReadsItsReply) {
    const std::vector<OneCommand> operations = OneCommandOperations();
    // The size check catches an entry dropped from or added to the table.
    ASSERT_EQ(operations.size(), 39u);
    for (const OneCommand &op : operations) {
        SCOPED_TRACE(op.name);
        driver::Reset();
        // Garbage above the reply's width: a 16-bit reply reads only the low
        // 16 bits, with their sign, a 32-bit reply only the low 32 bits of a
        // wide slot; the success replies ignore slot 1 altogether.
        const uint64_t answer = op.reply == ReplyKind::kSuccess ? 0 : 0xFEDC0123'ABCD8005u;
        // Trace: the low 16 bits 0x8005, read as signed, give 32773 - 65536 = -32763. The low 32
        // bits 0xABCD8005 give a negative int32_t. A kSuccess operation answered 0 must still
        // return nonzero.
        driver::Script({{true, answer}});
        const int64_t result = op.call();
        switch (op.reply) {
        case ReplyKind::k16:
            EXPECT_EQ(result, -32763);
            break;
        case ReplyKind::k32:
            EXPECT_EQ(result, int32_t(0xABCD8005u));
            break;
        case ReplyKind::kSuccess:
            EXPECT_NE(result, 0);
            break;
        }
        const std::vector<Transfer> sent = driver::Transfers();
        ASSERT_EQ(sent.size(), 1u) << "one transfer per operation";
        EXPECT_EQ(sent[0].code, op.code);
        for (int slot = 1; slot < 8; ++slot) {
            // Slots past the operation's own arguments must be zero up to slot 7.
            const uint64_t expected = size_t(slot) <= op.slots.size() ? op.slots[slot - 1] : 0;
            EXPECT_EQ(sent[0].slot[slot], expected) << "slot " << slot;
        }

        // A failed transfer answers 0, never the block as it was sent.
        driver::Reset();
        driver::Script({{false, 0x1234}});
        EXPECT_EQ(op.call(), 0);
    }
}

// The protocol header's command list, which drivers and the virtual board
// are built from, says of each of these commands what its operation does.
TEST_F(OneCommandTest, TheProtocolListAgreesWithWhatIsSent) {
    // Each row's argument count must equal the slots sent, grabber included, and its reply kind
    // must match the width the operation reads.
    for (const OneCommand &op : OneCommandOperations()) {
        SCOPED_TRACE(op.name);
        const ProtocolRow *row = FindProtocolRow(op.code);
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->name, op.name);
        EXPECT_EQ(row->arguments.size(), op.slots.size());
        const int reply = op.reply == ReplyKind::k16   ? ZTV_REPLY_16
                          : op.reply == ReplyKind::k32 ? ZTV_REPLY_32
                                                       : ZTV_REPLY_SUCCESS;
        EXPECT_EQ(row->reply, reply);
    }
}

// Only the low 16 bits count: 0xFFFF0005 gives 5, while 0x8000 and 0xFFFF come out negative.
TEST_F(OneCommandTest, SixteenBitRepliesKeepTheirSign) {
    auto getWidth = ZTV_EXPORT(GetWidth);
    const struct {
        uint64_t slot1;
        int16_t expected;
    } cases[] = {{5, 5}, {0xFFFF0005u, 5}, {0x8000, -32768}, {0xFFFF, -1}, {0x7FFF, 32767}};
    for (const auto &c : cases) {
        driver::Script({{true, c.slot1}});
        EXPECT_EQ(getWidth(FakeGrabber()), c.expected) << std::hex << c.slot1;
    }
}

// The wide form's driver answers a whole 64-bit slot: a 32-bit reply is its
// low half and a 16-bit reply its low 16 bits, in the queued operations, the
// waits and the float getters too. The narrow forms receive the low half
// only, so every case holds in every form.
TEST_F(OneCommandTest, WideSlotsAnswerInTheirLowBits) {
    GrabberRecord *g = FakeGrabber();
    FrameRecord *frame = reinterpret_cast<FrameRecord *>(uintptr_t(0x0BADF00Du));
    // Traces: a Grab handle of 0x100000000 has low 32 bits of 0, so it is refused with no poll.
    // 0xFFFFFFFF0000CAFE gives 0xCAFE. 0x180000000 gives INT32_MIN, and 0x7FFFFFFF0001FFFE gives
    // the 16-bit value -2. In the strobe cases, low 32 bits of 0 mean refused (-1.0) and of
    // 0xFFFFFFFF mean -1.0. 0x1FFFFFF80 is brightness count -128, which gives -0.5.
    const ScriptedCase cases[] = {
        {"Grab, a request of 0",
         {{true, 0x1'0000'0000u}},
         [=] { return ZTV_EXPORT(Grab)(g, frame, 0); },
         0,
         {116}},
        // Polls answered 0 in their low 16 bits are not finished.
        {"Grab, waiting",
         {{true, 0xFFFFFFFF'0000CAFEu},
          {true, 0x1'0000'0000u},
          {true, 0},
          {true, 0x8000'0001'0000u},
          {true, 0},
          {true, 1}},
         [=] { return ZTV_EXPORT(Grab)(g, frame, 0); },
         0xCAFE,
         {116, 11, 10, 11, 10, 11}},
        {"ReadSerial",
         {{true, 0xFFFFFFFF'00000005u}},
         [=] { return ZTV_EXPORT(ReadSerial)(g); },
         5,
         {5}},
        {"GetFieldCount",
         {{true, 0x1'8000'0000u}},
         [=] { return ZTV_EXPORT(GetFieldCount)(g); },
         INT32_MIN,
         {14}},
        {"ReadRevision",
         {{true, 0x7FFFFFFF'0001FFFEu}},
         [=] { return ZTV_EXPORT(ReadRevision)(g); },
         -2,
         {1}},
        {"SetIOType",
         {{true, 0x1'0000'0000u},
          {true, 0},
          {true, 0xFFFF'0000'0000'0001u},
          {true, 0x7'0000'0007u}},
         [=] { return ZTV_EXPORT(SetIOType)(g, 1, 2); },
         7,
         {11, 10, 11, 135}},
        {"SetStrobePeriod, refused",
         {{true, 0x1'0000'0000u}},
         [=] { return Bits(ZTV_EXPORT(SetStrobePeriod)(g, 0, 1.0f)); },
         Bits(-1.0f),
         {121}},
        {"GetStrobePeriod, negative",
         {{true, 0x1'FFFF'FFFFu}},
         [=] { return Bits(ZTV_EXPORT(GetStrobePeriod)(g, 0)); },
         Bits(-1.0f),
         {123}},
        {"GetBrightness",
         {{true, 0x1'FFFF'FF80u}},
         [=] { return Bits(ZTV_EXPORT(GetBrightness)(g)); },
         Bits(-0.5f),
         {113}},
    };
    RunScriptedCases(cases);
}

// The responder echoes each block's selector plus 1000, so a reply reaching the wrong thread shows
// up as a mismatch. The 500 calls from each thread must make exactly 1000 transfers.
TEST_F(OneCommandTest, TwoThreadsEachGetTheirOwnReply) {
    // The driver answers each block with its own selector plus 1000.
    driver::SetResponder([](const Transfer &t) { return Answer{true, t.slot[2] + 1000}; });
    auto getIOType = ZTV_EXPORT(GetIOType);
    // Each thread counts into its own element, so no counter is shared.
    auto worker = [getIOType](int16_t selector, int *mismatches) {
        for (int i = 0; i < 500; ++i)
            if (getIOType(FakeGrabber(), selector) != selector + 1000) ++*mismatches;
    };
    int mismatches[2] = {0, 0};
    std::thread first(worker, int16_t(1), &mismatches[0]);
    std::thread second(worker, int16_t(2), &mismatches[1]);
    first.join();
    second.join();
    EXPECT_EQ(mismatches[0], 0);
    EXPECT_EQ(mismatches[1], 0);
    EXPECT_EQ(driver::Transfers().size(), 1000u);
}

} // namespace
