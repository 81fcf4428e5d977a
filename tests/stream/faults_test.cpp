// Faults of the board and of the driver channel in the middle of a stream,
// injected in front of the virtual board: the program's own ioctl stands in
// front of the preloaded board's and can fail a command's transfer, refuse it
// (answer 0) or give it another answer. Every fault ends the stream within
// its deadline with the result that names it, and no frame that was not
// captured is ever handed over.
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include <atomic>
#include <string>

#include "channel/command_block.h"
#include "channel/command_codes.h"
#include "stream_fixture.h"
#include "ztv2_protocol.h"

namespace {

enum Fault : int { kPass, kFailTransfer, kAnswer };
struct Injection {
    std::atomic<int> fault{kPass};
    std::atomic<int32_t> answer{0};
};
constexpr int kCodes = 256;
Injection g_injections[kCodes];

void Inject(uint32_t code, Fault fault, int32_t answer = 0) {
    g_injections[code].answer = answer;
    g_injections[code].fault = fault;
}

void ClearInjections() {
    for (Injection &i : g_injections)
        i.fault = kPass;
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    using IoctlFn = int (*)(int, unsigned long, ...);
    static IoctlFn next = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
    if (request == kControlCode) {
        CommandBlock *block = static_cast<CommandBlock *>(argument);
        const uint32_t code = uint32_t(block->slot[0]);
        if (code < kCodes) {
            const Injection &i = g_injections[code];
            switch (i.fault.load()) {
            case kFailTransfer:
                errno = EIO;
                return -1;
            case kAnswer:
                block->slot[1] = Slot(uint32_t(i.answer.load()));
                return 0;
            default:
                break;
            }
        }
    }
    return next(fd, request, argument);
}

namespace streamtest {
namespace {

TEST(StreamFaults, EveryFaultEndsTheStreamWithItsCauseWithinTheDeadline) {
    struct Case {
        const char *what;
        void (*inject)(GrabberRecord *);
        ZtvStreamResult result;
        const char *message; // a part of the stream's message
    } cases[] = {
        {"IsFinished transfer fails", [](GrabberRecord *) { Inject(kIsFinished, kFailTransfer); },
         ZTVS_ERROR_TIMEOUT, "within 300 ms"},
        {"IsFinished refused", [](GrabberRecord *) { Inject(kIsFinished, kAnswer, 0); },
         ZTVS_ERROR_TIMEOUT, "within 300 ms"},
        {"WaitVB transfer fails", [](GrabberRecord *) { Inject(kWaitVB, kFailTransfer); },
         ZTVS_ERROR_TIMEOUT, "within 300 ms"},
        {"WaitVB refused", [](GrabberRecord *) { Inject(kWaitVB, kAnswer, 0); }, ZTVS_ERROR_TIMEOUT,
         "within 300 ms"},
        {"Grab transfer fails", [](GrabberRecord *) { Inject(kGrab, kFailTransfer); },
         ZTVS_ERROR_REFUSED, "refused to queue"},
        {"Grab refused", [](GrabberRecord *) { Inject(kGrab, kAnswer, 0); }, ZTVS_ERROR_REFUSED,
         "refused to queue"},
        {"capture failed", [](GrabberRecord *) { Inject(kIsFinished, kAnswer, -3); },
         ZTVS_ERROR_CAPTURE, "IsFinished answered -3"},
        {"request unknown", [](GrabberRecord *) { Inject(kIsFinished, kAnswer, -1); },
         ZTVS_ERROR_CAPTURE, "IsFinished answered -1"},
        {"queue discarded", [](GrabberRecord *g) { KillQueue(g); }, ZTVS_ERROR_DISCARDED,
         "discarded"},
        {"frame not written",
         [](GrabberRecord *) { Inject(kCheckError, kAnswer, ZTV_ERROR_BAD_ADDRESS); },
         ZTVS_ERROR_CAPTURE, "bad-address"},
        {"board fault", [](GrabberRecord *) { Inject(kCheckError, kAnswer, ZTV_ERROR_BOARD); },
         ZTVS_ERROR_CAPTURE, "board"},
        {"driver gone",
         [](GrabberRecord *) {
             Inject(kIsFinished, kFailTransfer);
             Inject(kKillQueue, kFailTransfer);
         },
         ZTVS_ERROR_TRANSFER, "cannot be reached"},
        // The board itself: a pixel format changed behind the stream's back
        // makes the captures queued after it fail.
        {"format changed", [](GrabberRecord *g) { ZTSetPixelFormat(g, ZTV_PIXEL_GRAY8); },
         ZTVS_ERROR_CAPTURE, "format"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Board board(0);
        GrabberRecord *g = board.grabber();
        ASSERT_NE(g, nullptr);
        ZtvStream *s = OpenStream(g, Config(ZTV_PIXEL_RGB24));
        ASSERT_NE(s, nullptr);
        const ztv::render::Picture bars = CurrentPicture(g, ztv::render::kSceneColourBars);
        ZtvStreamFrame *f = nullptr;
        ASSERT_EQ(ZtvStreamNext(s, &f), ZTVS_OK);
        const double start = NowMs();
        c.inject(g);
        ZtvStreamResult r = ZtvStreamRelease(s, f);
        int good = 0;
        for (int i = 0; i < 20 && r == ZTVS_OK; ++i) {
            r = ZtvStreamNext(s, &f);
            if (r != ZTVS_OK) break;
            // Whatever is still handed over was captured whole.
            EXPECT_EQ(CompareWithPicture(*f, bars), "");
            ++good;
            r = ZtvStreamRelease(s, f);
        }
        if (r == ZTVS_ERROR_REFUSED) {
            // The refused requeue is reported at once and ends the stream at
            // the next Next.
            EXPECT_EQ(ZtvStreamNext(s, &f), ZTVS_ERROR_REFUSED);
        } else {
            EXPECT_EQ(r, c.result) << ZtvStreamResultName(r) << ": " << ZtvStreamMessage(s);
        }
        const double elapsed = NowMs() - start;
        EXPECT_LT(elapsed, 1500) << "ms";
        EXPECT_LT(good, 20);
        EXPECT_NE(strstr(ZtvStreamMessage(s), c.message), nullptr) << ZtvStreamMessage(s);
        EXPECT_EQ(ZtvStreamNext(s, &f), ZTVS_ERROR_ENDED);
        EXPECT_EQ(f, nullptr);
        ClearInjections();
        EXPECT_EQ(ZtvStreamClose(s), ZTVS_OK);
    }
}

// A board that never lets go of its frames: Close gives up at the deadline
// and leaves them allocated rather than free memory the board may write.
TEST(StreamFaults, CloseLeavesFramesTheBoardNeverLetGoOf) {
    const char *kLeft = "the board did not let go of 3 frames within 300 ms; left allocated so "
                        "that it cannot write freed memory";
    struct Case {
        const char *what;
        Fault killQueue;
        ZtvStreamResult result;
        std::string message;
    } cases[] = {
        {"discard ignored", kAnswer, ZTVS_ERROR_TIMEOUT, kLeft},
        {"driver gone", kFailTransfer, ZTVS_ERROR_TRANSFER,
         std::string("the driver cannot be reached (KillQueue failed); ") + kLeft},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Board board(0);
        GrabberRecord *g = board.grabber();
        ASSERT_NE(g, nullptr);
        ZtvStream *s = OpenStream(g, Config(ZTV_PIXEL_GRAY8, 3));
        ASSERT_NE(s, nullptr);
        Inject(kIsFinished, kAnswer, 0);
        Inject(kKillQueue, c.killQueue, 1);
        char message[256];
        const double start = NowMs();
        EXPECT_EQ(ZtvStreamCloseWithMessage(s, message, sizeof message), c.result);
        EXPECT_LT(NowMs() - start, 1500);
        EXPECT_EQ(message, c.message);
        ClearInjections();
        // The board still has them queued: they are captured into memory
        // that is still the frames'.
        KillQueue(g);
    }
}

TEST(StreamFaults, OpenFailsCleanlyWhenTheBoardDoesNotAnswer) {
    struct Case {
        const char *what;
        uint32_t code;
        Fault fault;
        ZtvStreamResult result;
    } cases[] = {
        {"IsFinished fails", kIsFinished, kFailTransfer, ZTVS_ERROR_TIMEOUT},
        {"WaitVB refused", kWaitVB, kAnswer, ZTVS_ERROR_TIMEOUT},
        {"pixel format refused", kSetPixelFormat, kAnswer, ZTVS_ERROR_FORMAT},
        {"window unreadable", kGetWidth, kFailTransfer, ZTVS_ERROR_FORMAT},
        {"Grab refused", kGrab, kAnswer, ZTVS_ERROR_REFUSED},
        {"Wait refused", kWait, kAnswer, ZTVS_ERROR_REFUSED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Board board(0);
        GrabberRecord *g = board.grabber();
        ASSERT_NE(g, nullptr);
        Inject(c.code, c.fault, 0);
        ZtvStreamConfig config = Config(ZTV_PIXEL_RGB24);
        ZtvStream *s = nullptr;
        char message[256] = "";
        const double start = NowMs();
        EXPECT_EQ(ZtvStreamOpen(g, &config, &s, message, sizeof message), c.result) << message;
        EXPECT_LT(NowMs() - start, 1500);
        EXPECT_EQ(s, nullptr);
        EXPECT_NE(message[0], '\0');
        ClearInjections();
        EXPECT_EQ(IsFinished(g, 0), 1) << "left queued";
    }
}

} // namespace
} // namespace streamtest
