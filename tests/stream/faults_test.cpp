// Faults of the board and of the driver channel in the middle of a stream,
// injected in front of the virtual board: the program's own device
// interposition stands in front of the preloaded board's and can fail a
// command's transfer, refuse it (answer 0) or give it another answer. Every fault ends the stream
// within its deadline with the result that names it, and no frame that was not captured is ever
// handed over.
#include <errno.h>
#include <string.h>

#include <atomic>
#include <string>

#include "interpose.h"
#include "stream_fixture.h"
#include "ztv2_protocol.h"

namespace {

enum Fault : int { kPass, kFailTransfer, kAnswer };
struct Injection {
    std::atomic<int> fault{kPass};
    std::atomic<int32_t> answer{0};
    std::atomic<int> sent{0}; // commands of this code the program sent
};
// The command codes, from the protocol's command list.
enum : uint32_t {
#define STREAMTEST_CODE_(Name, code, arguments, reply, queued) k##Name = code,
    ZTV_COMMANDS(STREAMTEST_CODE_)
#undef STREAMTEST_CODE_
};
constexpr int kCodes = 256;
Injection g_injections[kCodes];

void Inject(uint32_t code, Fault fault, int32_t answer = 0) {
    g_injections[code].answer = answer;
    g_injections[code].fault = fault;
}

void ClearInjections() {
    for (Injection &i : g_injections) {
        i.fault = kPass;
        i.sent = 0;
    }
}

// Every device-control call passes through here on its way to the board.
int Control(int fd, unsigned long request, void *argument) {
    if (request == ZTV_CONTROL_CODE) {
        ZtvCommandBlock *block = static_cast<ZtvCommandBlock *>(argument);
        const uint32_t code = uint32_t(block->slot[0]);
        if (code < kCodes) {
            Injection &i = g_injections[code];
            ++i.sent;
            switch (i.fault.load()) {
            case kFailTransfer:
                errno = EIO;
                return -1;
            case kAnswer:
                block->slot[ZTV_REPLY_SLOT] = ZtvSlot(uint32_t(i.answer.load()));
                return 0;
            default:
                break;
            }
        }
    }
    return ztv::interpose::RealIoctl(fd, request, argument);
}

} // namespace

const ztv::interpose::Device ztv::interpose::kDevice = ztv::interpose::PassingOn(Control);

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
        {"pixel format refused", kZTSetPixelFormat, kAnswer, ZTVS_ERROR_FORMAT},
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

// The bounded wait for a request without a stream: every way a request
// ends, and a board whose WaitVB does not pause is asked once a field, not
// in a spin, until the deadline.
TEST(WaitRequest, EndsAsTheRequestDoesOrAtTheDeadline) {
    struct Case {
        const char *what;
        RequestHandle (*queue)(GrabberRecord *);
        uint32_t timeoutMs;
        ZtvStreamResult result;
        int16_t answer;
        const char *message; // a part of the message; "" for none
        int mostAsks;        // IsFinished sent at most; 0 for any number
    } cases[] = {
        {"finished", [](GrabberRecord *g) { return Wait(g, ZTV_NOWAIT); }, 300, ZTVS_OK,
         ZTV_FINISHED_DONE, "", 0},
        {"discarded",
         [](GrabberRecord *g) {
             const RequestHandle r = Wait(g, ZTV_NOWAIT);
             KillQueue(g);
             return r;
         },
         300, ZTVS_ERROR_DISCARDED, ZTV_FINISHED_DISCARDED, "discarded", 0},
        {"failed on the board",
         [](GrabberRecord *g) {
             Inject(kIsFinished, kAnswer, ZTV_FINISHED_FAILED);
             return Wait(g, ZTV_NOWAIT);
         },
         300, ZTVS_ERROR_CAPTURE, ZTV_FINISHED_FAILED,
         "did not carry out the request (IsFinished answered -3)", 0},
        {"never finishes",
         [](GrabberRecord *g) {
             Inject(kIsFinished, kAnswer, ZTV_FINISHED_PENDING);
             return Wait(g, ZTV_NOWAIT);
         },
         50, ZTVS_ERROR_TIMEOUT, ZTV_FINISHED_PENDING, "within 50 ms", 0},
        {"no time at all: asked once",
         [](GrabberRecord *g) {
             Inject(kIsFinished, kAnswer, ZTV_FINISHED_PENDING);
             return Wait(g, ZTV_NOWAIT);
         },
         0, ZTVS_ERROR_TIMEOUT, ZTV_FINISHED_PENDING, "within 0 ms", 1},
        // Stepped time stands still without WaitVB: the request never ends,
        // and the wait sleeps a field (16.7 ms) between asks.
        {"WaitVB refused",
         [](GrabberRecord *g) {
             const RequestHandle r = Wait(g, ZTV_NOWAIT);
             Inject(kWaitVB, kAnswer, 0);
             return r;
         },
         100, ZTVS_ERROR_TIMEOUT, ZTV_FINISHED_PENDING, "within 100 ms", 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Board board(0);
        GrabberRecord *g = board.grabber();
        ASSERT_NE(g, nullptr);
        const RequestHandle request = c.queue(g);
        ASSERT_NE(request, 0u);
        g_injections[kIsFinished].sent = 0;
        int16_t answer = 99;
        char message[160];
        const double start = NowMs();
        EXPECT_EQ(ZtvWaitRequest(g, request, c.timeoutMs, &answer, message, sizeof message),
                  c.result);
        const double elapsed = NowMs() - start;
        EXPECT_EQ(answer, c.answer);
        if (c.message[0] == 0)
            EXPECT_STREQ(message, "");
        else
            EXPECT_NE(strstr(message, c.message), nullptr) << message;
        if (c.result == ZTVS_ERROR_TIMEOUT) {
            EXPECT_GE(elapsed, c.timeoutMs - 1.0) << "ms";
            EXPECT_LT(elapsed, c.timeoutMs + 500.0) << "ms";
        }
        if (c.mostAsks > 0) {
            EXPECT_GE(g_injections[kIsFinished].sent.load(), 1);
            EXPECT_LE(g_injections[kIsFinished].sent.load(), c.mostAsks);
        }
        ClearInjections();
        KillQueue(g);
    }
    char message[32];
    EXPECT_EQ(ZtvWaitRequest(nullptr, 1, 10, nullptr, message, sizeof message),
              ZTVS_ERROR_ARGUMENT);
}

} // namespace
} // namespace streamtest
