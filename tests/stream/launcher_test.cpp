// Cases that need a board of their own: the virtual board's fault options,
// and real time. Each row runs this program again under the launcher in a
// child mode (main.cpp), which prints one line of what it saw.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <atomic>
#include <regex>
#include <thread>

#include "stream_fixture.h"

namespace streamtest {

namespace {

struct ChildRun {
    int exitCode = -1;
    std::string out;
};

// Runs `ztv-virtual OPTIONS -- this-program --child MODE`, outside the
// board this process runs on.
ChildRun RunChild(const std::string &options, const char *mode) {
    const std::string command = "env -u LD_PRELOAD " + std::string(ZTV_LAUNCHER) + " " + options +
                                " -- '" + SelfPath() + "' --child " + mode + " 2>&1";
    ChildRun run;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
        run.out += buffer;
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The number after `key=` in a child's report line, -1 when absent.
long Field(const std::string &out, const std::string &key) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("\\b" + key + "=(-?[0-9]+)"))) return -1;
    return std::stol(m[1]);
}

std::string Word(const std::string &out, const std::string &key) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("\\b" + key + "=([a-z]+)"))) return "";
    return m[1];
}

} // namespace

// Child mode "probe": opens an RGB24 stream on board 0 with a 300 ms deadline
// and takes up to 8 frames. Counts delivered frames that are not the
// colour bars (or black with the no-signal bit).
int ProbeChild() {
    Board board(0, false);
    GrabberRecord *g = board.grabber();
    if (g == nullptr) return 3;
    const ztv::render::Picture bars = CurrentPicture(g, ztv::render::kSceneColourBars);
    ztv::render::Picture flat = bars;
    flat.scene = ztv::render::kSceneFlat;
    ZtvStreamConfig config = Config(ZTV_PIXEL_RGB24);
    ZtvStream *s = nullptr;
    char message[256] = "";
    const double start = NowMs();
    const ZtvStreamResult opened = ZtvStreamOpen(g, &config, &s, message, sizeof message);
    ZtvStreamResult next = ZTVS_OK;
    int delivered = 0, flagged = 0, bad = 0;
    uint64_t lost = 0, lastSequence = 0;
    for (int i = 0; opened == ZTVS_OK && i < 8; ++i) {
        ZtvStreamFrame *f = nullptr;
        next = ZtvStreamNext(s, &f);
        if (next != ZTVS_OK) {
            snprintf(message, sizeof message, "%s", ZtvStreamMessage(s));
            break;
        }
        const bool noSignal = (f->errors & ZTV_ERROR_NO_SIGNAL) != 0;
        if (CompareWithPicture(*f, noSignal ? flat : bars) != "") ++bad;
        if (delivered > 0 && f->sequence != lastSequence + 1 + f->lost) ++bad;
        if ((f->errors & ZTV_ERROR_DROPPED) && f->lost == 0) ++bad;
        lastSequence = f->sequence;
        ++delivered;
        flagged += f->errors != 0;
        lost += f->lost;
        ZtvStreamRelease(s, f);
    }
    const double elapsed = NowMs() - start;
    ZtvStreamResult closed = ZtvStreamClose(s);
    printf("open=%s next=%s close=%s delivered=%d flagged=%d lost=%llu bad=%d ms=%d (%s)\n",
           ZtvStreamResultName(opened), ZtvStreamResultName(next), ZtvStreamResultName(closed),
           delivered, flagged, (unsigned long long)lost, bad, int(elapsed), message);
    return 0;
}

TEST(StreamLauncher, BoardFaultOptionsEndTheStreamWithinTheDeadline) {
    struct Case {
        const char *options;
        const char *open, *next;
        int delivered; // frames handed over
        bool flagged;  // every one of them flagged
        bool lost;     // lost captures counted
    } cases[] = {
        {"--fail-transfer WaitVB", "timeout", "ok", 0, false, false},
        {"--fail-transfer IsFinished", "timeout", "ok", 0, false, false},
        {"--fail-transfer Grab", "refused", "ok", 0, false, false},
        {"--refuse IsFinished", "timeout", "ok", 0, false, false},
        {"--refuse WaitVB", "timeout", "ok", 0, false, false},
        {"--refuse Grab", "refused", "ok", 0, false, false},
        {"--refuse IsFinished --fail-transfer KillQueue", "transfer", "ok", 0, false, false},
        {"--drop-fields 30", "ok", "ok", 8, false, true},
        {"--no-signal 0", "ok", "ok", 8, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        const ChildRun run = RunChild(std::string("--time stepped ") + c.options, "probe");
        ASSERT_EQ(run.exitCode, 0) << run.out;
        EXPECT_EQ(Word(run.out, "open"), c.open) << run.out;
        EXPECT_EQ(Word(run.out, "next"), c.next) << run.out;
        EXPECT_EQ(Word(run.out, "close"), "ok") << run.out;
        EXPECT_EQ(Field(run.out, "delivered"), c.delivered) << run.out;
        EXPECT_EQ(Field(run.out, "bad"), 0) << run.out;
        EXPECT_LT(Field(run.out, "ms"), 1500) << run.out;
        if (c.flagged) {
            EXPECT_EQ(Field(run.out, "flagged"), c.delivered) << run.out;
        }
        EXPECT_EQ(Field(run.out, "lost") > 0, c.lost) << run.out;
    }
}

// Child mode "realtime": the moving scene at the video rate. The frame
// number stamped into each picture tells how many captures really passed;
// the stream's own count of lost captures must agree, for a consumer that
// keeps up and for one that holds each frame for several periods. Then a
// cancel from another thread ends a waiting Next within about a field.
int RealTimeChild() {
    Board board(0, false);
    GrabberRecord *g = board.grabber();
    if (g == nullptr) return 3;
    SetCamera(g, 1, 0);
    ZtvStreamConfig config = Config(ZTV_PIXEL_GRAY8, 4);
    config.timeoutMs = 1000;
    ZtvStream *s = nullptr;
    char message[256] = "";
    if (ZtvStreamOpen(g, &config, &s, message, sizeof message) != ZTVS_OK) {
        printf("open failed: %s\n", message);
        return 1;
    }
    ZtvStreamInfo info;
    ZtvStreamGetInfo(s, &info);
    const double periodMs = 1000.0 * info.periodNumerator / info.periodDenominator;
    int failures = 0;
    uint32_t lastStamp = 0;
    uint64_t lastSequence = 0;
    long trueLost = 0, countedLost = 0, slowTrueLost = 0;
    for (int i = 0; i < 24; ++i) {
        ZtvStreamFrame *f = nullptr;
        const ZtvStreamResult r = ZtvStreamNext(s, &f);
        if (r != ZTVS_OK) {
            printf("next %d: %s: %s\n", i, ZtvStreamResultName(r), ZtvStreamMessage(s));
            return 1;
        }
        const uint32_t stamp = Stamp(*f);
        if (i > 0) {
            const long passed = long(stamp) - long(lastStamp) - 1;
            if (f->sequence != lastSequence + 1 + f->lost) {
                printf("frame %d: sequence %llu after %llu with %u lost\n", i,
                       (unsigned long long)f->sequence, (unsigned long long)lastSequence, f->lost);
                ++failures;
            }
            if (labs(passed - long(f->lost)) > 1) {
                printf("frame %d: %ld captures passed, %u counted lost\n", i, passed, f->lost);
                ++failures;
            }
            trueLost += passed;
            countedLost += f->lost;
            if (i >= 12) slowTrueLost += passed;
        }
        lastStamp = stamp;
        lastSequence = f->sequence;
        // From the 12th frame on, the consumer holds each frame for four
        // periods: the ring runs dry and the board loses captures.
        if (i >= 12)
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(4 * periodMs));
        ZtvStreamRelease(s, f);
    }
    if (slowTrueLost < 12 || labs(trueLost - countedLost) > 4) {
        printf("captures lost: %ld by the stamps (%ld while slow), %ld counted\n", trueLost,
               slowTrueLost, countedLost);
        ++failures;
    }
    // Cancel while Next waits: every frame is taken and released at once, so
    // Next waits most of the time.
    std::atomic<double> cancelledAt{0};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        cancelledAt = NowMs();
        ZtvStreamCancel(s);
    });
    ZtvStreamResult r = ZTVS_OK;
    while (r == ZTVS_OK) {
        ZtvStreamFrame *f = nullptr;
        r = ZtvStreamNext(s, &f);
        if (r == ZTVS_OK) ZtvStreamRelease(s, f);
    }
    const double late = NowMs() - cancelledAt;
    canceller.join();
    if (r != ZTVS_ERROR_CANCELLED || late > 100) {
        printf("cancel: %s after %.0f ms\n", ZtvStreamResultName(r), late);
        ++failures;
    }
    const ZtvStreamResult closed = ZtvStreamClose(s);
    if (closed != ZTVS_OK) {
        printf("close: %s\n", ZtvStreamResultName(closed));
        ++failures;
    }
    printf("failures=%d lost=%ld counted=%ld\n", failures, trueLost, countedLost);
    return failures == 0 ? 0 : 1;
}

TEST(StreamLauncher, RealTimeCountsTheCapturesItLost) {
    const ChildRun run = RunChild("--time real", "realtime");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(Field(run.out, "failures"), 0) << run.out;
}

} // namespace streamtest
