// The virtual board through the library, as an application uses it: the
// test links the library normally and runs with the virtual board's host
// preloaded, in stepped time, with four boards.
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "render.h"
#include "ztv2_nt.h"

namespace {

// Filled once by OpenLibrary before any test runs, and kept for the whole program because the
// library stays open across all tests.
InterfaceTable g_table;

// Opens the library before the first test and closes it after the last, so every test, with or
// without the fixture, runs against the same four boards.
class Environment : public ::testing::Environment {
  public:
    void SetUp() override {
        // OpenLibrary answers the number of boards it found, so exactly four is required; the
        // message names the setup that gives four.
        ASSERT_EQ(OpenLibrary(&g_table, int16_t(sizeof g_table)), 4)
            << "run with the virtual board preloaded and ZTV_VIRTUAL_BOARDS=4";
    }
    void TearDown() override { CloseLibrary(0); }
};
// A namespace-scope initializer registers the environment before RUN_ALL_TESTS starts, and
// googletest owns and deletes the Environment object.
const ::testing::Environment *const g_environment =
    ::testing::AddGlobalTestEnvironment(new Environment);

// --- Boards and identity -------------------------------------------------

TEST(VirtualBoards, AllocationIsExclusiveAndIdentityDistinct) {
    // This test does not use the fixture, so it can hold boards 0 and 1 at once; board 0 is free
    // only because every fixture test frees it in TearDown.
    GrabberRecord *a = AllocateFG(0), *b = AllocateFG(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The three refusals cover a board already held, one past the last of four boards, and a
    // negative index.
    EXPECT_EQ(AllocateFG(0), nullptr) << "a board is exclusive";
    EXPECT_EQ(AllocateFG(4), nullptr) << "only four boards exist";
    EXPECT_EQ(AllocateFG(-1), nullptr);
    EXPECT_NE(ReadSerial(a), ReadSerial(b));
    EXPECT_NE(ReadProtection(a), ReadProtection(b));
    EXPECT_NE(ReadRevision(a), 0);
    EXPECT_NE(GetModelNumber(a), 0);
    EXPECT_EQ(VideoType(a), ZTV_VIDEO_NTSC) << "even boards carry NTSC";
    EXPECT_EQ(VideoType(b), ZTV_VIDEO_PAL) << "odd boards carry PAL";
    // The serial is read before the free so the reallocation below can be compared against it.
    const int32_t serial = ReadSerial(a);
    FreeFG(a);
    a = AllocateFG(0);
    ASSERT_NE(a, nullptr) << "free again after FreeFG";
    EXPECT_EQ(ReadSerial(a), serial) << "serial numbers are stable";
    FreeFG(a);
    FreeFG(b);
}

// --- Requests --------------------------------------------------------------

TEST_F(BoardFixture, RequestHandlesWrapAndReportTheirState) {
    // Board 0 from SetUp is freed and board 3 taken in its place; since grabber now points at
    // board 3, the fixture's TearDown frees board 3 at the end.
    TearDown();
    Take(3); // a board no other test queues on, so its handles start afresh
    std::vector<RequestHandle> handles;
    // ZTV_NOWAIT queues each Wait and returns its handle at once.
    for (int i = 0; i < 20; ++i)
        handles.push_back(Wait(grabber, ZTV_NOWAIT));
    // Handles start at 0xFFFFFFF0, so sixteen requests reach 0xFFFFFFFF and the seventeenth wraps
    // to 1; for example i = 19 gives 19 - 15 = 4.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(handles[size_t(i)], 0xFFFFFFF0u + uint32_t(i));
    for (int i = 16; i < 20; ++i)
        EXPECT_EQ(handles[size_t(i)], uint32_t(i - 15)) << "0 skipped";
    // A handle of 0 asks about the whole queue: 0 while anything is pending, 1 once it is empty.
    EXPECT_EQ(IsFinished(grabber, 0), 0) << "queue not empty";
    EXPECT_EQ(IsFinished(grabber, handles[0]), 0);
    // In stepped time each WaitVB moves one field, and each field boundary finishes one queued
    // request.
    WaitVB(grabber);
    EXPECT_EQ(IsFinished(grabber, handles[0]), 1);
    EXPECT_EQ(IsFinished(grabber, handles[1]), 0) << "one request per field boundary";
    // Answers seen here: 1 finished, 0 pending, -2 discarded by KillQueue or Reset, -1 never
    // issued.
    EXPECT_NE(KillQueue(grabber), 0);
    EXPECT_EQ(IsFinished(grabber, handles[1]), -2) << "discarded";
    EXPECT_EQ(IsFinished(grabber, handles[19]), -2);
    EXPECT_EQ(IsFinished(grabber, 0), 1) << "queue empty";
    EXPECT_EQ(IsFinished(grabber, 1000), -1) << "never issued";
    // A queued setting takes effect at the next field boundary.
    ASSERT_NE(SetHue(grabber, 45.0f, ZTV_NOWAIT), 0u);
    // The hue is still the default until the field boundary has passed.
    EXPECT_EQ(GetHue(grabber), 0.0f);
    WaitVB(grabber);
    EXPECT_EQ(GetHue(grabber), 45.0f);
    // Reset discards too, and keeps the board.
    const RequestHandle h = Wait(grabber, ZTV_NOWAIT);
    EXPECT_NE(Reset(grabber), 0);
    EXPECT_EQ(IsFinished(grabber, h), -2);
    EXPECT_EQ(GetHue(grabber), 0.0f);
    EXPECT_EQ(ReadSerial(grabber), int32_t(500000 + 303));
}

// Stepped time moves only when WaitVB is called, and never sleeps: 600
// fields (ten seconds of NTSC) pass at once, and exactly.
TEST_F(BoardFixture, SteppedWaitVBAdvancesWithoutSleeping) {
    // Gray frames carry a stamp that DecodeStamp reads back as a frame number.
    ASSERT_EQ(ZTSetPixelFormat(grabber, ZTV_PIXEL_GRAY8), 1);
    ASSERT_NE(SetCamera(grabber, 1, 0), 0u);
    Frame f(640, 480, ZTV_PIXEL_GRAY8);
    ASSERT_NE(Grab(grabber, f.record, 0), 0u);
    const uint32_t first = Stamp(f);
    const auto start = std::chrono::steady_clock::now();
    // The field count is stepped in a tight loop; the two-second bound shows no real video time is
    // waited for.
    for (int i = 0; i < 600; ++i)
        ASSERT_NE(WaitVB(grabber), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_NE(Grab(grabber, f.record, 0), 0u);
    // Back-to-back grabs differ by one (see TwoBoardsGrabbingAtOnce), and the 600 fields add 300
    // at two fields per frame.
    EXPECT_EQ(Stamp(f), first + 1 + 300);
}

// --- Digital I/O and strobes ---------------------------------------------

TEST_F(BoardFixture, OutputsComeBackOnTheInputsAndEventsWaitForThem) {
    // WriteImmediateIO takes a mask and a value and answers the whole output byte, which loops
    // back to the inputs.
    EXPECT_EQ(WriteImmediateIO(grabber, 0xFF, 0x5A), 0x5A);
    EXPECT_EQ(ReadIO(grabber), 0x5A);
    // Mask 0x0F keeps the upper nibble 0x5 of 0x5A and replaces the lower nibble 0xA with 0x3,
    // giving 0x53.
    EXPECT_EQ(WriteImmediateIO(grabber, 0x0F, 0x03), 0x53) << "only the masked outputs change";
    EXPECT_EQ(SetIOType(grabber, 0, 3), 3);
    EXPECT_EQ(GetIOType(grabber, 0), 3);
    EXPECT_EQ(ReadIO(grabber), 0x52) << "an inverted line";
    EXPECT_EQ(SetIOType(grabber, 8, 0), -1);
    EXPECT_EQ(CheckError(grabber), ZTV_ERROR_BAD_ARGUMENT);

    // The event waits for input bit 7 to go high; it stays pending while bit 7 is low.
    const RequestHandle any = WaitAnyEvent(grabber, 0x80, 0x80, 0, ZTV_NOWAIT);
    ASSERT_NE(any, 0u);
    for (int i = 0; i < 3; ++i)
        WaitVB(grabber);
    EXPECT_EQ(IsFinished(grabber, any), 0);
    // Setting output bit 7 raises input bit 7, and the event finishes at the next field.
    WriteImmediateIO(grabber, 0x80, 0x80);
    WaitVB(grabber);
    EXPECT_EQ(IsFinished(grabber, any), 1);
    const RequestHandle all = WaitAllEvents(grabber, 0x03, 0x03, 3, 0);
    EXPECT_EQ(IsFinished(grabber, all), 2) << "timed out after three fields";
}

TEST_F(BoardFixture, TimingSettingsPerSelector) {
    // Each case pairs a setter with its getter so one loop checks all four settings.
    struct Case {
        int16_t (*set)(GrabberRecord *, int16_t, int16_t);
        int16_t (*get)(GrabberRecord *, int16_t);
    } cases[] = {{SetHoldoffStart, GetHoldoffStart},
                 {SetHoldoffWidth, GetHoldoffWidth},
                 {SetDecisionPoint, GetDecisionPoint},
                 {SetDebounce, GetDebounce}};
    // Selectors 0 to 3 are valid, and each keeps its own value; 4 and -1 are refused with -1 and
    // ZTV_ERROR_BAD_ARGUMENT.
    for (const Case &c : cases) {
        for (int16_t s = 0; s < 4; ++s)
            EXPECT_EQ(c.set(grabber, s, int16_t(10 + s)), 10 + s);
        for (int16_t s = 0; s < 4; ++s)
            EXPECT_EQ(c.get(grabber, s), 10 + s);
        EXPECT_EQ(c.set(grabber, 4, 1), -1);
        EXPECT_EQ(c.get(grabber, -1), -1);
        EXPECT_EQ(CheckError(grabber), ZTV_ERROR_BAD_ARGUMENT);
    }
    // The holdoff mask is stored as a whole 32-bit value.
    EXPECT_NE(SetHoldoffMask(grabber, 0xDEADBEEF), 0);
    EXPECT_EQ(GetHoldoffMask(grabber), 0xDEADBEEFu);
    EXPECT_EQ(SetStrobePeriod(grabber, 1, 1.0f), 1.0f);
    EXPECT_EQ(GetStrobePeriod(grabber, 1), 1.0f);
    // A negative double-strobe delay is answered and stored as 0.
    EXPECT_EQ(SetDoubleStrobe(grabber, 2, -1.0f), 0.0f);
    EXPECT_EQ(GetDoubleStrobe(grabber, 2), 0.0f);
    // Strobe selector 4 is out of range for both the period setter and the double-strobe getter,
    // which answer -1.
    EXPECT_EQ(SetStrobePeriod(grabber, 4, 1.0f), -1.0f);
    EXPECT_EQ(GetDoubleStrobe(grabber, 4), -1.0f);
    EXPECT_EQ(CheckError(grabber), ZTV_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(FireStrobe(grabber, 0x3), 1);
    EXPECT_EQ(SyncStrobe(grabber, 0, 2, 0), 1);
    EXPECT_EQ(TriggerStrobe(grabber, 1, 0x01), 1);
    // Bit 4 of the mask names strobe 4, which does not exist, so FireStrobe answers 0.
    EXPECT_EQ(FireStrobe(grabber, 0x10), 0);
    // After Reset the error set above also reads as 0.
    EXPECT_NE(Reset(grabber), 0);
    EXPECT_EQ(GetHoldoffStart(grabber, 0), 0) << "Reset restores the defaults";
    EXPECT_EQ(GetHoldoffMask(grabber), 0u);
    EXPECT_EQ(CheckError(grabber), 0);
}

// --- Bad input ---------------------------------------------------------------

// Memory the test can take away: a page of records and a page that faults.
struct Pages {
    uint8_t *base;
    size_t page;
    Pages() : page(size_t(sysconf(_SC_PAGESIZE))) {
        base = static_cast<uint8_t *>(
            mmap(nullptr, page * 3, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // Only the third page is protected; the first two stay readable and writable.
        mprotect(base + page * 2, page, PROT_NONE);
    }
    ~Pages() { munmap(base, page * 3); }
    uint8_t *Hole() const { return base + page * 2; }
};

// Each bad record is refused without a crash: a live copy with a changed token, a copy of a freed
// board's record, a pointer into the faulting page, a small wild address, and null.
TEST_F(BoardFixture, ForgedAndFreedGrabbersAreRefused) {
    // The copy matches the live record in every field except the token, with bit 0x10000 flipped.
    GrabberRecord forged = *grabber;
    forged.boardToken ^= 0x10000;
    GrabberRecord *other = AllocateFG(1);
    ASSERT_NE(other, nullptr);
    // The copy is taken while board 1 is held, so its token was once valid before FreeFG.
    GrabberRecord stale = *other;
    FreeFG(other);
    Pages pages;
    GrabberRecord *hole = reinterpret_cast<GrabberRecord *>(pages.Hole());
    GrabberRecord *wild = reinterpret_cast<GrabberRecord *>(uintptr_t(0x10));
    for (GrabberRecord *g : {&forged, &stale, hole, wild, static_cast<GrabberRecord *>(nullptr)}) {
        EXPECT_EQ(ReadSerial(g), 0);
        EXPECT_EQ(Wait(g, 0), 0u);
        EXPECT_EQ(IsFinished(g, 0), -1) << "a wait on it ends";
        EXPECT_EQ(Reset(g), 0);
        EXPECT_EQ(GetWidth(g), 0);
    }
    EXPECT_EQ(CheckError(grabber), ZTV_ERROR_BAD_RECORD) << "the forged token named board 0";
}

TEST_F(BoardFixture, BadFrameRecordsAreRefusedAndNothingOutsideIsWritten) {
    Pages pages;
    Frame good(640, 480, ZTV_PIXEL_RGB24);
    // The record lives in the first page so that page can later be made inaccessible while a grab
    // is queued.
    FrameRecord *r = reinterpret_cast<FrameRecord *>(pages.base);
    // Every case starts from a valid 640x480 RGB24 record copied from the library's own frame.
    const auto fresh = [&] {
        *r = *good.record;
        r->release = nullptr;
    };
    struct Case {
        const char *what;
        void (*change)(FrameRecord *, uint8_t *hole);
        uint32_t error;
    } cases[] = {
        {"null pixels", [](FrameRecord *f, uint8_t *) { f->pixels = nullptr; },
         ZTV_ERROR_BAD_RECORD},
        {"plane count", [](FrameRecord *f, uint8_t *) { f->planeCount = 3; }, ZTV_ERROR_BAD_RECORD},
        {"kind", [](FrameRecord *f, uint8_t *) { f->bufferKind = 0; }, ZTV_ERROR_BAD_RECORD},
        {"unknown type", [](FrameRecord *f, uint8_t *) { f->pixelType = 0x18; },
         ZTV_ERROR_BAD_RECORD},
        {"zero width", [](FrameRecord *f, uint8_t *) { f->width = 0; }, ZTV_ERROR_BAD_RECORD},
        {"narrower", [](FrameRecord *f, uint8_t *) { f->width = 639; }, ZTV_ERROR_FRAME_SIZE},
        {"shorter", [](FrameRecord *f, uint8_t *) { f->height = 479; }, ZTV_ERROR_FRAME_SIZE},
        {"other type", [](FrameRecord *f, uint8_t *) { f->pixelType = ZTV_PIXEL_RGB32; },
         ZTV_ERROR_FORMAT},
    };
    // Each case changes one field of a fresh copy, so the error it reports belongs to that field
    // alone.
    for (const Case &c : cases) {
        fresh();
        c.change(r, pages.Hole());
        EXPECT_EQ(Grab(grabber, r, 0), 0u) << c.what;
        EXPECT_EQ(CheckError(grabber), c.error) << c.what;
    }
    // Grab refuses all three pointers; GrabContinuous is given the good record in place of null,
    // so only that round succeeds.
    for (FrameRecord *f :
         {static_cast<FrameRecord *>(nullptr), reinterpret_cast<FrameRecord *>(uintptr_t(0x10)),
          reinterpret_cast<FrameRecord *>(pages.Hole())}) {
        EXPECT_EQ(Grab(grabber, f, 0), 0u);
        EXPECT_EQ(GrabContinuous(grabber, f == nullptr ? good.record : f, 0, ZTV_NOWAIT) != 0,
                  f == nullptr);
        // The queue is emptied and the error read before the next pointer is tried.
        KillQueue(grabber);
        CheckError(grabber);
    }

    // Pixel memory that faults: the request runs, nothing is delivered.
    fresh();
    // The request still runs and returns a handle; the fault shows only as ZTV_ERROR_BAD_ADDRESS.
    r->pixels = r->data = pages.Hole();
    ASSERT_NE(Grab(grabber, r, 0), 0u);
    EXPECT_EQ(CheckError(grabber), ZTV_ERROR_BAD_ADDRESS);

    // A record that disappears while its grab is queued.
    fresh();
    const RequestHandle h = Grab(grabber, r, ZTV_NOWAIT);
    ASSERT_NE(h, 0u);
    // The record itself becomes unreadable before the queued grab runs; access is restored before
    // the next fresh() writes into r.
    mprotect(pages.base, pages.page, PROT_NONE);
    WaitFinished(grabber, h);
    mprotect(pages.base, pages.page, PROT_READ | PROT_WRITE);
    EXPECT_EQ(CheckError(grabber), ZTV_ERROR_BAD_RECORD);

    // A frame whose pixels end right before the faulting page is written
    // up to its last byte and no further.
    ASSERT_EQ(SetWidth(grabber, 16), 16);
    ASSERT_EQ(SetHeight(grabber, 8), 8);
    fresh();
    r->width = 16;
    r->height = 8;
    r->pixels = r->data = pages.Hole() - 16 * 8 * 3;
    // Everything after the record is filled with 0x77, so any byte written outside the frame would
    // show.
    memset(pages.base + sizeof *r, 0x77, pages.page * 2 - sizeof *r);
    ASSERT_NE(Grab(grabber, r, 0), 0u);
    EXPECT_EQ(CheckError(grabber), 0);
    EXPECT_EQ(pages.Hole()[-1], 255) << "the white bar's last byte";
    // The byte just before the frame is still 0x77, so nothing was written below its start.
    EXPECT_EQ(pages.Hole()[-16 * 8 * 3 - 1], 0x77);

    // A three-plane container whose chain is wrong.
    ASSERT_EQ(ZTSetPixelFormat(grabber, ZTV_PIXEL_YUV422P), 1);
    Frame planar(16, 8, ZTV_PIXEL_YUV422P);
    ASSERT_NE(Grab(grabber, planar.record, 0), 0u);
    EXPECT_EQ(CheckError(grabber), 0);
    // Plane(1) follows the chain from the container; widening its width to 16 makes the chain
    // wrong, and restoring 8 returns it to how it was allocated.
    planar.Plane(1)->width = 16;
    EXPECT_EQ(Grab(grabber, planar.record, 0), 0u);
    EXPECT_EQ(CheckError(grabber), ZTV_ERROR_BAD_RECORD);
    planar.Plane(1)->width = 8;
}

// --- Threads -----------------------------------------------------------------

TEST(VirtualThreads, TwoBoardsGrabbingAtOnce) {
    // Each thread owns one board: board 0 is NTSC at 640x480, board 1 is PAL at 768x576.
    GrabberRecord *grabbers[2] = {AllocateFG(0), AllocateFG(1)};
    ASSERT_NE(grabbers[0], nullptr);
    ASSERT_NE(grabbers[1], nullptr);
    // Each thread writes only its own element, and join makes the writes visible before they are
    // read.
    bool advanced[2] = {false, false};
    std::thread threads[2];
    for (int t = 0; t < 2; ++t) {
        threads[t] = std::thread([&, t] {
            GrabberRecord *g = grabbers[t];
            Reset(g);
            ZTSetPixelFormat(g, ZTV_PIXEL_GRAY8);
            SetCamera(g, 1, 0);
            const int w = t == 0 ? 640 : 768, h = t == 0 ? 480 : 576;
            Frame f(w, h, ZTV_PIXEL_GRAY8);
            uint32_t previous = 0;
            bool ok = true;
            for (int i = 0; i < 12; ++i) {
                // Once a step fails, ok is false and the rest of the loop skips its grabs and
                // checks.
                ok = ok && Grab(g, f.record, 0) != 0;
                uint32_t number = 0;
                int32_t field = 0;
                ok = ok && ztv::render::DecodeStamp(f.Bytes(), size_t(w), w, h, &number, &field);
                // Twelve consecutive grabs must stamp consecutive frame numbers on each board,
                // with no frames skipped or repeated.
                ok = ok && (i == 0 || number == previous + 1);
                previous = number;
            }
            advanced[t] = ok;
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_TRUE(advanced[0]);
    EXPECT_TRUE(advanced[1]);
    FreeFG(grabbers[0]);
    FreeFG(grabbers[1]);
}

// The board renders on the thread that sends the command, inside its call:
// a thread with a small stack grabs every format as any other does.
TEST_F(BoardFixture, GrabsFromAThreadWithASmallStack) {
    // Work carries everything across the void pointer because std::thread cannot set a stack size,
    // and pthread can.
    struct Work {
        GrabberRecord *grabber;
        FrameRecord *frames[2];
        bool grabbed[2];
    } work = {grabber, {nullptr, nullptr}, {false, false}};
    Frame rgb(640, 480, ZTV_PIXEL_RGB24), planar(640, 480, ZTV_PIXEL_YUV422P);
    work.frames[0] = rgb.record;
    work.frames[1] = planar.record;
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    // The thread gets a 64 KiB stack.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 64 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void *context) -> void * {
                      Work &w = *static_cast<Work *>(context);
                      for (int i = 0; i < 2; ++i) {
                          const uint16_t type = w.frames[i]->pixelType;
                          // The format is switched to each frame's type first, since a grab into a
                          // frame of another format is refused.
                          w.grabbed[i] = ZTSetPixelFormat(w.grabber, type) != 0 &&
                                         Grab(w.grabber, w.frames[i], 0) != 0;
                      }
                      return nullptr;
                  },
                  &work),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_TRUE(work.grabbed[0]);
    EXPECT_TRUE(work.grabbed[1]);
    EXPECT_EQ(CheckError(grabber), 0);
    // Frames are compared against scene 0 rendered independently; for the planar frame only plane
    // 0 is compared.
    const std::vector<uint8_t> want = Expected(FullPicture(0), ZTV_PIXEL_RGB24);
    EXPECT_EQ(memcmp(rgb.Bytes(), want.data(), want.size()), 0);
    const std::vector<uint8_t> y = Expected(FullPicture(0), ZTV_PIXEL_YUV422P, 0);
    EXPECT_EQ(memcmp(planar.Plane(0)->pixels, y.data(), y.size()), 0);
}

} // namespace
