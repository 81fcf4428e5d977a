// The virtual board in real time: fields at the standard's rate. Runs with
// the host's defaults: real time and two boards.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "render.h"

#include "ztv2_nt.h"

namespace {

TEST(VirtualRealTime, OneSecondOfWaitVBIsOneSecondOfFields) {
    InterfaceTable table;
    ASSERT_EQ(OpenLibrary(&table, int16_t(sizeof table)), 2) << "two boards by default";
    EXPECT_EQ(AllocateFG(2), nullptr);
    struct Case {
        int board;
        double rate;
    } cases[] = {{0, 59.94}, {1, 50.0}};
    for (const Case &c : cases) {
        GrabberRecord *g = AllocateFG(int16_t(c.board));
        ASSERT_NE(g, nullptr);
        // Loosely: a second never has more fields than the rate; a loaded
        // machine (or a virtual machine whose processor is taken away for a
        // while) may lose a few, so a second with too few is tried again, up
        // to three times. A clock at a wrong rate fails every time.
        int best = 0;
        for (int attempt = 0; attempt < 3 && best < int(c.rate * 0.8); ++attempt) {
            WaitVB(g); // start at a vertical blank
            const auto start = std::chrono::steady_clock::now();
            int returns = 0;
            while (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
                ASSERT_NE(WaitVB(g), 0);
                ++returns;
            }
            EXPECT_LE(returns, int(c.rate) + 2) << "board " << c.board;
            if (returns > best) best = returns;
        }
        EXPECT_GE(best, int(c.rate * 0.8)) << "board " << c.board;
        // A grab completes within a few fields.
        FrameRecord *f = AllocateBuffer(c.board ? 768 : 640, c.board ? 576 : 480, ZTV_PIXEL_RGB24);
        const auto before = std::chrono::steady_clock::now();
        EXPECT_NE(Grab(g, f, 0), 0u);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
        EXPECT_EQ(CheckError(g), 0);
        FreeFrame(f);
        FreeFG(g);
    }
    CloseLibrary(0);
}

// Going back to the camera's standard, by Reset or by freeing and
// allocating the board again, restarts the field clock at the camera's
// rate: after two seconds of forced NTSC on a PAL board, the next WaitVB
// comes within a field, not 0.4 s later when the old clock read at the
// slower rate has caught up.
TEST(VirtualRealTime, RestoringTheStandardRestartsTheFieldClock) {
    InterfaceTable table;
    ASSERT_GT(OpenLibrary(&table, int16_t(sizeof table)), 0);
    for (const bool reallocate : {false, true}) {
        SCOPED_TRACE(reallocate ? "FreeFG and AllocateFG" : "Reset");
        GrabberRecord *g = AllocateFG(1);
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(SetVideoDetect(g, ZTV_DETECT_NTSC), ZTV_DETECT_NTSC);
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2))
            ASSERT_NE(WaitVB(g), 0);
        if (reallocate) {
            FreeFG(g);
            g = AllocateFG(1);
            ASSERT_NE(g, nullptr);
        } else {
            ASSERT_NE(Reset(g), 0);
        }
        EXPECT_EQ(VideoType(g), ZTV_VIDEO_PAL);
        const auto before = std::chrono::steady_clock::now();
        EXPECT_NE(WaitVB(g), 0);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - before);
        EXPECT_LT(waited.count(), 200) << "milliseconds in WaitVB";
        FreeFG(g);
    }
    CloseLibrary(0);
}

// Continuous grabbing goes on while the program sends no command.
TEST(VirtualRealTime, ContinuousCapturesArriveWithoutCommands) {
    InterfaceTable table;
    ASSERT_GT(OpenLibrary(&table, int16_t(sizeof table)), 0);
    GrabberRecord *g = AllocateFG(0);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(ZTSetPixelFormat(g, ZTV_PIXEL_GRAY8), 1);
    ASSERT_NE(SetCamera(g, 1, 0), 0u);
    FrameRecord *f = AllocateBuffer(640, 480, ZTV_PIXEL_GRAY8);
    ASSERT_NE(GrabContinuous(g, f, 0, 0), 0u);
    const auto stamp = [&] {
        uint32_t number = 0;
        int32_t field = 0;
        EXPECT_TRUE(ztv::render::DecodeStamp(static_cast<uint8_t *>(f->pixels), 640, 640, 480,
                                             &number, &field));
        return number;
    };
    const uint32_t first = stamp();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GE(stamp(), first + 3) << "about nine frames in 300 ms";
    ASSERT_NE(GrabContinuous(g, nullptr, 0, 0), 0u);
    FreeFrame(f);
    FreeFG(g);
    CloseLibrary(0);
}

} // namespace
