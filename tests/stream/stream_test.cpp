// The stream on the virtual board in stepped time (the program runs under
// ztv-virtual --time stepped): what it delivers, in which order, and what
// the consumer may rely on while it holds frames.
#include <string.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "stream_fixture.h"

namespace streamtest {
namespace {

using ztv::render::kSceneColourBars;
using ztv::render::kSceneMovingPattern;

TEST(Stream, DeliversTheBoardsPictureInEveryFormatStandardAndWindow) {
    struct Case {
        int16_t board;
        uint16_t format;
        int16_t left, top, width, height; // window; width 0 = the whole picture
        int32_t fields;
        int16_t frameWidth, frameHeight; // 0 = the window
        int16_t lines;                   // lines a capture delivers
    } cases[] = {
        {0, ZTV_PIXEL_GRAY8, 0, 0, 0, 0, 2, 0, 0, 480},
        {0, ZTV_PIXEL_RGB565, 0, 0, 0, 0, 2, 0, 0, 480},
        {0, ZTV_PIXEL_RGB24, 0, 0, 0, 0, 2, 0, 0, 480},
        {0, ZTV_PIXEL_RGB555, 0, 0, 0, 0, 2, 0, 0, 480},
        {0, ZTV_PIXEL_RGB32, 0, 0, 0, 0, 2, 0, 0, 480},
        {0, ZTV_PIXEL_YUV422, 0, 0, 0, 0, 2, 0, 0, 480},
        {0, ZTV_PIXEL_YUV422P, 0, 0, 0, 0, 2, 0, 0, 480},
        {1, ZTV_PIXEL_RGB24, 0, 0, 0, 0, 2, 0, 0, 576},
        {1, ZTV_PIXEL_YUV422P, 0, 0, 0, 0, 1, 0, 0, 288},
        // Odd window widths and heights, one field: planar chroma of
        // (width + 1) / 2 and (height + 1) / 2 lines.
        {0, ZTV_PIXEL_YUV422P, 7, 5, 321, 101, 1, 0, 0, 51},
        {1, ZTV_PIXEL_YUV422, 30, 20, 201, 150, 2, 0, 0, 150},
        // A frame larger than the window: the window lands in its top left.
        {0, ZTV_PIXEL_RGB32, 100, 50, 64, 48, 1, 80, 30, 24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "board " << c.board << ", format 0x" << std::hex << c.format << std::dec
                     << ", window " << c.width << "x" << c.height << ", fields " << c.fields);
        Board board(c.board);
        GrabberRecord *g = board.grabber();
        ASSERT_NE(g, nullptr);
        if (c.width > 0) {
            ASSERT_EQ(SetWidth(g, c.width), c.width);
            ASSERT_EQ(SetHeight(g, c.height), c.height);
            ASSERT_EQ(SetLeft(g, c.left), c.left);
            ASSERT_EQ(SetTop(g, c.top), c.top);
        }
        ASSERT_EQ(SetFieldCount(g, c.fields), c.fields);
        ZtvStreamConfig config = Config(c.format);
        config.width = c.frameWidth;
        config.height = c.frameHeight;
        ZtvStream *s = OpenStream(g, config);
        ASSERT_NE(s, nullptr);
        ZtvStreamInfo info;
        ASSERT_EQ(ZtvStreamGetInfo(s, &info), ZTVS_OK);
        EXPECT_EQ(info.windowLines, c.lines);
        EXPECT_EQ(info.fields, c.fields);
        EXPECT_EQ(info.videoType, c.board == 0 ? ZTV_VIDEO_NTSC : ZTV_VIDEO_PAL);
        EXPECT_EQ(info.periodNumerator, c.board == 0 ? 1001u : 1u);
        EXPECT_EQ(info.periodDenominator,
                  (c.board == 0 ? 30000u : 25u) * (3u - unsigned(c.fields)));
        EXPECT_EQ(info.height, c.frameHeight ? c.frameHeight : c.lines);
        const ztv::render::Picture picture = CurrentPicture(g, kSceneColourBars);
        for (int i = 0; i < 3; ++i) {
            ZtvStreamFrame *f = nullptr;
            ASSERT_EQ(ZtvStreamNext(s, &f), ZTVS_OK) << ZtvStreamMessage(s);
            EXPECT_EQ(f->pixelType, c.format);
            EXPECT_EQ(f->width, info.width);
            EXPECT_EQ(f->height, info.height);
            EXPECT_EQ(f->errors, 0);
            EXPECT_EQ(CompareWithPicture(*f, picture), "") << "frame " << i;
            EXPECT_EQ(ZtvStreamRelease(s, f), ZTVS_OK);
        }
        EXPECT_EQ(ZtvStreamClose(s), ZTVS_OK);
    }
}

TEST(Stream, OpenRefusesBadConfigurationsAndLeavesNothingBehind) {
    Board board(0);
    GrabberRecord *g = board.grabber();
    ASSERT_NE(g, nullptr);
    struct Case {
        const char *what;
        void (*change)(ZtvStreamConfig &);
        ZtvStreamResult result;
        const char *message;
    } cases[] = {
        {"no buffers", [](ZtvStreamConfig &c) { c.buffers = 0; }, ZTVS_ERROR_ARGUMENT,
         "buffers must be 1 to 64, not 0"},
        {"65 buffers", [](ZtvStreamConfig &c) { c.buffers = 65; }, ZTVS_ERROR_ARGUMENT,
         "buffers must be 1 to 64, not 65"},
        {"no timeout", [](ZtvStreamConfig &c) { c.timeoutMs = 0; }, ZTVS_ERROR_ARGUMENT,
         "the timeout must be at least 1 ms"},
        {"unknown format", [](ZtvStreamConfig &c) { c.pixelType = 0x0218 + 1; },
         ZTVS_ERROR_ARGUMENT, "0x0219 is not a pixel format"},
        {"unknown flag", [](ZtvStreamConfig &c) { c.flags = 0x10; }, ZTVS_ERROR_ARGUMENT,
         "unknown flags 0x10"},
        {"older record", [](ZtvStreamConfig &c) { c.size = 8; }, ZTVS_ERROR_ARGUMENT, nullptr},
        {"frame too narrow", [](ZtvStreamConfig &c) { c.width = 320, c.height = 240; },
         ZTVS_ERROR_FORMAT, "frame 320x240 is smaller than the capture window 640x480"},
        {"frame too short", [](ZtvStreamConfig &c) { c.height = 479; }, ZTVS_ERROR_FORMAT,
         "frame 640x479 is smaller than the capture window 640x480"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZtvStreamConfig config = Config(ZTV_PIXEL_RGB24);
        c.change(config);
        ZtvStream *s = reinterpret_cast<ZtvStream *>(&config);
        char message[200];
        EXPECT_EQ(ZtvStreamOpen(g, &config, &s, message, sizeof message), c.result);
        EXPECT_EQ(s, nullptr);
        if (c.message != nullptr) {
            EXPECT_STREQ(message, c.message);
        } else {
            EXPECT_NE(message[0], '\0');
        }
    }
    ZtvStreamConfig config = Config(ZTV_PIXEL_RGB24);
    ZtvStream *s = nullptr;
    EXPECT_EQ(ZtvStreamOpen(nullptr, &config, &s, nullptr, 0), ZTVS_ERROR_ARGUMENT);
    EXPECT_EQ(ZtvStreamOpen(g, nullptr, &s, nullptr, 0), ZTVS_ERROR_ARGUMENT);
    EXPECT_EQ(ZtvStreamOpen(g, &config, nullptr, nullptr, 0), ZTVS_ERROR_ARGUMENT);
    // Nothing was left queued: the board answers request 0 (its queue is
    // empty) and a stream opens and streams.
    EXPECT_EQ(IsFinished(g, 0), 1);
    s = OpenStream(g, config);
    ASSERT_NE(s, nullptr);
    ZtvStreamFrame *f = nullptr;
    EXPECT_EQ(ZtvStreamNext(s, &f), ZTVS_OK);
    EXPECT_EQ(ZtvStreamClose(s), ZTVS_OK);
    EXPECT_EQ(ZtvStreamRelease(s, f), ZTVS_OK); // the last release frees the stream
}

// A stream of four GRAY8 frames of the moving scene (camera 1), in each
// delivery mode: every frame in order, or only the latest.
class EachMode : public ::testing::TestWithParam<uint32_t> {
  protected:
    void SetUp() override {
        ASSERT_NE(g, nullptr);
        SetCamera(g, 1, 0);
        s = OpenStream(g, Config(ZTV_PIXEL_GRAY8, 4, GetParam()));
        ASSERT_NE(s, nullptr);
    }

    Board board{0};
    GrabberRecord *g = board.grabber();
    ZtvStream *s = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Stream, EachMode, ::testing::Values(0u, unsigned(ZTVS_LATEST)),
                         [](const ::testing::TestParamInfo<uint32_t> &info) {
                             return std::string(info.param ? "Latest" : "EveryFrame");
                         });

// In stepped time the board's clock is the stream's own waits, while lost
// captures are counted on the host's clock: a test host that stalls for a
// few periods may see some counted. The stamped frame numbers are the
// truth; sequences must agree with the lost counts.
TEST_P(EachMode, MovingSceneNumbersEveryCaptureOnce) {
    uint32_t firstStamp = 0;
    uint64_t lastTime = 0, lastSequence = 0, lost = 0;
    for (uint64_t i = 0; i < 12; ++i) {
        ZtvStreamFrame *f = nullptr;
        ASSERT_EQ(ZtvStreamNext(s, &f), ZTVS_OK) << ZtvStreamMessage(s);
        const uint32_t stamp = Stamp(*f);
        if (i == 0) firstStamp = stamp;
        EXPECT_EQ(stamp, firstStamp + i);
        EXPECT_EQ(f->sequence, (i == 0 ? 0 : lastSequence + 1) + f->lost);
        EXPECT_EQ(f->skipped, 0u);
        lastSequence = f->sequence;
        lost += f->lost;
        EXPECT_GE(f->timestampNs, lastTime);
        lastTime = f->timestampNs;
        ASSERT_EQ(ZtvStreamRelease(s, f), ZTVS_OK);
    }
    ZtvStreamCounts counts;
    ASSERT_EQ(ZtvStreamGetCounts(s, &counts), ZTVS_OK);
    EXPECT_EQ(counts.delivered, 12u);
    EXPECT_EQ(counts.lost, lost);
    EXPECT_EQ(counts.skipped + counts.flagged, 0u);
    EXPECT_EQ(ZtvStreamClose(s), ZTVS_OK);
}

// The board captures three frames while the consumer holds one. In the
// default mode the next frame is the oldest of them; in latest mode the
// newest, the two before it given back unseen.
TEST_P(EachMode, LatestModeHandsOverOnlyTheNewestFinishedFrame) {
    const uint32_t flags = GetParam();
    ZtvStreamFrame *first = nullptr, *next = nullptr;
    ASSERT_EQ(ZtvStreamNext(s, &first), ZTVS_OK);
    const uint32_t firstStamp = Stamp(*first);
    const uint64_t firstSequence = first->sequence;
    for (int field = 0; field < 6; ++field)
        WaitVB(g);
    ASSERT_EQ(ZtvStreamRelease(s, first), ZTVS_OK);
    ASSERT_EQ(ZtvStreamNext(s, &next), ZTVS_OK);
    const uint32_t skipped = flags ? 2 : 0;
    EXPECT_EQ(next->skipped, skipped);
    const uint64_t sequence = firstSequence + 1 + skipped + next->lost;
    EXPECT_EQ(next->sequence, sequence);
    EXPECT_EQ(Stamp(*next), firstStamp + 1 + skipped);
    ASSERT_EQ(ZtvStreamRelease(s, next), ZTVS_OK);
    // The frames given back are captured again, after the newest.
    ASSERT_EQ(ZtvStreamNext(s, &next), ZTVS_OK);
    EXPECT_EQ(Stamp(*next), firstStamp + 2 + skipped);
    EXPECT_EQ(next->sequence, sequence + 1 + next->lost);
    ASSERT_EQ(ZtvStreamRelease(s, next), ZTVS_OK);
    ZtvStreamCounts counts;
    ASSERT_EQ(ZtvStreamGetCounts(s, &counts), ZTVS_OK);
    EXPECT_EQ(counts.skipped, skipped);
    EXPECT_EQ(ZtvStreamClose(s), ZTVS_OK);
}

// A consumer thread hands every frame to a second thread, which holds a few
// at a time while the board goes on capturing into the rest and releases
// them from its own thread; the bytes of a held frame never change.
TEST(Stream, HeldFramesAreNeverWrittenWhileTheBoardCaptures) {
    Board board(0);
    GrabberRecord *g = board.grabber();
    ASSERT_NE(g, nullptr);
    SetCamera(g, 1, 0);
    ZtvStream *s = OpenStream(g, Config(ZTV_PIXEL_GRAY8, 6));
    ASSERT_NE(s, nullptr);

    struct Held {
        ZtvStreamFrame *frame;
        std::vector<uint8_t> copy;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Held> handed;
    bool done = false;
    int differing = 0, released = 0;
    constexpr int kFrames = 40, kHoldAtOnce = 3;

    std::thread holder([&] {
        std::deque<Held> holding;
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return done || !handed.empty(); });
            if (handed.empty() && done) break;
            holding.push_back(std::move(handed.front()));
            handed.pop_front();
            lock.unlock();
            // Hold a few while the consumer takes more; then check and give
            // back the oldest.
            if (holding.size() < kHoldAtOnce) continue;
            Held &h = holding.front();
            if (memcmp(h.frame->planes[0], h.copy.data(), h.copy.size()) != 0) ++differing;
            EXPECT_EQ(ZtvStreamRelease(s, h.frame), ZTVS_OK);
            ++released;
            holding.pop_front();
        }
        for (Held &h : holding) {
            if (memcmp(h.frame->planes[0], h.copy.data(), h.copy.size()) != 0) ++differing;
            EXPECT_EQ(ZtvStreamRelease(s, h.frame), ZTVS_OK);
            ++released;
        }
    });

    uint32_t lastStamp = 0;
    uint64_t lastSequence = 0;
    int delivered = 0;
    while (delivered < kFrames) {
        ZtvStreamFrame *f = nullptr;
        const ZtvStreamResult r = ZtvStreamNext(s, &f);
        if (r == ZTVS_ERROR_HELD) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(r, ZTVS_OK) << ZtvStreamMessage(s);
        const uint32_t stamp = Stamp(*f);
        if (delivered > 0) {
            EXPECT_EQ(stamp, lastStamp + 1);
            EXPECT_EQ(f->sequence, lastSequence + 1 + f->lost);
        }
        lastStamp = stamp;
        lastSequence = f->sequence;
        ++delivered;
        Held h{f, std::vector<uint8_t>(f->planes[0],
                                       f->planes[0] + size_t(f->lineBytes[0]) * f->height)};
        std::lock_guard<std::mutex> lock(mutex);
        handed.push_back(std::move(h));
        changed.notify_one();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        changed.notify_one();
    }
    holder.join();
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(released, kFrames);
    EXPECT_EQ(ZtvStreamClose(s), ZTVS_OK);
}

TEST(Stream, ConsumerHoldingEveryFrameIsToldAtOnce) {
    Board board(0);
    GrabberRecord *g = board.grabber();
    ASSERT_NE(g, nullptr);
    ZtvStream *s = OpenStream(g, Config(ZTV_PIXEL_GRAY8, 2));
    ASSERT_NE(s, nullptr);
    ZtvStreamFrame *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(ZtvStreamNext(s, &a), ZTVS_OK);
    ASSERT_EQ(ZtvStreamNext(s, &b), ZTVS_OK);
    EXPECT_NE(a->index, b->index);
    EXPECT_EQ(ZtvStreamNext(s, &c), ZTVS_ERROR_HELD);
    EXPECT_EQ(c, nullptr);
    // Wrong releases change nothing.
    ZtvStreamFrame copy = *a;
    EXPECT_EQ(ZtvStreamRelease(s, &copy), ZTVS_ERROR_ARGUMENT);
    EXPECT_EQ(ZtvStreamRelease(s, nullptr), ZTVS_ERROR_ARGUMENT);
    EXPECT_EQ(ZtvStreamRelease(s, a), ZTVS_OK);
    EXPECT_EQ(ZtvStreamRelease(s, a), ZTVS_ERROR_ARGUMENT);
    EXPECT_EQ(ZtvStreamNext(s, &c), ZTVS_OK);
    EXPECT_EQ(c->index, a->index);
    // Closing with both frames held: they stay readable until released,
    // and the last release frees the stream.
    const uint8_t first = b->planes[0][0];
    EXPECT_EQ(ZtvStreamClose(s), ZTVS_OK);
    EXPECT_EQ(b->planes[0][0], first);
    EXPECT_EQ(ZtvStreamRelease(s, c), ZTVS_OK);
    EXPECT_EQ(ZtvStreamRelease(s, b), ZTVS_OK);
}

TEST(Stream, CancelStopsNextUntilResumed) {
    Board board(0);
    GrabberRecord *g = board.grabber();
    ASSERT_NE(g, nullptr);
    ZtvStream *s = OpenStream(g, Config(ZTV_PIXEL_GRAY8));
    ASSERT_NE(s, nullptr);
    ZtvStreamFrame *f = nullptr;
    ZtvStreamCancel(s);
    EXPECT_EQ(ZtvStreamNext(s, &f), ZTVS_ERROR_CANCELLED);
    EXPECT_EQ(ZtvStreamNext(s, &f), ZTVS_ERROR_CANCELLED);
    EXPECT_STREQ(ZtvStreamMessage(s), "");
    EXPECT_EQ(ZtvStreamResume(s), ZTVS_OK);
    ASSERT_EQ(ZtvStreamNext(s, &f), ZTVS_OK);
    EXPECT_EQ(f->sequence, 0u);
    EXPECT_EQ(ZtvStreamRelease(s, f), ZTVS_OK);
    EXPECT_EQ(ZtvStreamClose(s), ZTVS_OK);
}

TEST(Stream, NamesOfResultsAndPixelFormats) {
    EXPECT_STREQ(ZtvStreamResultName(ZTVS_ERROR_TIMEOUT), "timeout");
    EXPECT_STREQ(ZtvStreamResultName(ZtvStreamResult(99)), "unknown");
    ZtvPixelFormatInfo info;
    int count = 0;
    while (ZtvPixelFormatAt(count, &info)) {
        EXPECT_EQ(ztv::render::PlaneCount(info.code), info.planes) << info.name;
        EXPECT_EQ(ztv::render::LineBytes(info.code, 10, 0), size_t(10) * info.bytesPerPixel)
            << info.name;
        ++count;
    }
    EXPECT_EQ(count, 7);
    EXPECT_FALSE(ZtvPixelFormatAt(-1, &info));
}

} // namespace
} // namespace streamtest
