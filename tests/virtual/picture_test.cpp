// Pictures the virtual board delivers through the library: formats, scenes,
// windows, controls, continuous grabbing and camera switching, each compared
// with the scene rendered independently.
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

// --- Pictures --------------------------------------------------------------

using VirtualPicture = BoardFixture;

// Every pixel format delivers the scene as rendered for the board's settings.
TEST_F(VirtualPicture, EveryFormatDeliversTheColourBars) {
    // Each format is set on the grabber, captured at 640 x 480 from camera 0, and compared byte
    // for byte with the independent rendering of that camera's full picture, so a wrong conversion
    // in any one format shows up here.
    const uint16_t types[] = {ZTV_PIXEL_GRAY8, ZTV_PIXEL_RGB565, ZTV_PIXEL_RGB24,  ZTV_PIXEL_RGB555,
                              ZTV_PIXEL_RGB32, ZTV_PIXEL_YUV422, ZTV_PIXEL_YUV422P};
    for (uint16_t type : types) {
        SCOPED_TRACE(type);
        ASSERT_EQ(ZTSetPixelFormat(grabber, type), 1);
        Frame f(640, 480, type);
        ASSERT_NE(Grab(grabber, f.record, 0), 0u);
        EXPECT_EQ(CheckError(grabber), 0);
        const int planes = ztv::render::PlaneCount(type);
        for (int p = 0; p < planes; ++p) {
            const std::vector<uint8_t> want = Expected(FullPicture(0), type, p);
            const uint8_t *got =
                planes == 3 ? static_cast<uint8_t *>(f.Plane(p)->pixels) : f.Bytes();
            ASSERT_EQ(memcmp(got, want.data(), want.size()), 0) << "plane " << p;
        }
    }
    // The bars themselves, in RGB24 (B, G, R), at the middle of each bar.
    ASSERT_EQ(ZTSetPixelFormat(grabber, ZTV_PIXEL_RGB24), 1);
    Frame f(640, 480, ZTV_PIXEL_RGB24);
    ASSERT_NE(Grab(grabber, f.record, 0), 0u);
    // B, G, R bytes of white, yellow, cyan, green, magenta, red, blue and black, which is the
    // order the bars run from the left.
    const uint8_t bars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
    for (int k = 0; k < 8; ++k) {
        const uint8_t *px = f.Bytes() + (240 * 640 + k * 80 + 40) * 3;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(px[c], bars[k][c], 1) << "bar " << k;
    }
}

// Camera 1 carries the moving pattern, whose frame number Stamp reads back from the capture, so
// each capture can be tied to the frame it came from.
TEST_F(VirtualPicture, MovingPatternAdvancesOneFramePerCapture) {
    ASSERT_EQ(ZTSetPixelFormat(grabber, ZTV_PIXEL_GRAY8), 1);
    ASSERT_NE(SetCamera(grabber, 1, 0), 0u);
    EXPECT_EQ(GetCamera(grabber), 1);
    Frame f(640, 480, ZTV_PIXEL_GRAY8);
    ASSERT_NE(Grab(grabber, f.record, 0), 0u);
    int32_t field = -1;
    const uint32_t first = Stamp(f, &field);
    EXPECT_EQ(field, 0) << "a frame capture starts on an even field";
    // Back-to-back grabs with no waits between them take consecutive frames: first + 1, + 2, + 3.
    for (uint32_t i = 1; i <= 3; ++i) {
        ASSERT_NE(Grab(grabber, f.record, 0), 0u);
        EXPECT_EQ(Stamp(f), first + i);
    }
    // Stepped time is exact: ten more fields make five more frames, eleven
    // make the next capture start one frame later still.
    for (int i = 0; i < 10; ++i)
        WaitVB(grabber);
    ASSERT_NE(Grab(grabber, f.record, 0), 0u);
    // A grab right after the loop would give first + 4; ten idle fields are exactly five frames,
    // so first + 9.
    EXPECT_EQ(Stamp(f), first + 4 + 5);
    for (int i = 0; i < 11; ++i)
        WaitVB(grabber);
    ASSERT_NE(Grab(grabber, f.record, 0), 0u);
    // Without waits the next grab would give first + 10; eleven fields are five frames and one
    // field, and the capture then waits for the next even field, which is one frame more: first +
    // 16.
    EXPECT_EQ(Stamp(f), first + 10 + 6);
}

// Camera 2 with a 200 x 100 window at (100, 51); the Picture p is given the same window so that
// Expected renders what the board should deliver.
TEST_F(VirtualPicture, WindowGoesToTheTopLeftAndNothingElseIsWritten) {
    ASSERT_NE(SetCamera(grabber, 2, 0), 0u);
    EXPECT_EQ(SetWidth(grabber, 200), 200);
    EXPECT_EQ(SetHeight(grabber, 100), 100);
    EXPECT_EQ(SetLeft(grabber, 100), 100);
    EXPECT_EQ(SetTop(grabber, 51), 51);
    Picture p = FullPicture(2);
    p.left = 100;
    p.top = 51;
    p.width = 200;
    p.height = 100;
    struct Case {
        int32_t fields, frameWidth, frameHeight;
    } cases[] = {{2, 200, 100}, {2, 260, 130}, {1, 200, 50}, {1, 203, 51}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.fields << " fields, " << c.frameWidth << "x" << c.frameHeight);
        EXPECT_EQ(SetFieldCount(grabber, c.fields), c.fields);
        EXPECT_EQ(GetFieldCount(grabber), c.fields);
        p.fieldCount = c.fields;
        Frame f(c.frameWidth, c.frameHeight, ZTV_PIXEL_RGB24);
        const size_t size = size_t(c.frameWidth) * size_t(c.frameHeight) * 3;
        memset(f.Bytes(), 0xA5, size);
        ASSERT_NE(Grab(grabber, f.record, 0), 0u);
        EXPECT_EQ(CheckError(grabber), 0);
        // 100 lines for two fields and 50 for one, the same count the board is expected to write.
        const int32_t lines = ztv::render::DeliveredLines(p);
        std::vector<uint8_t> want[2];
        for (int field = 0; field < 2; ++field) {
            p.field = field;
            want[field] = Expected(p, ZTV_PIXEL_RGB24);
        }
        // The frame's stride is its own width times 3, but only the window's 200 pixels (600
        // bytes) of each line are written; a 260-wide frame has 780-byte lines of which 180 stay
        // as filled.
        const size_t stride = size_t(c.frameWidth) * 3, line = 200 * 3;
        bool matches[2] = {true, true};
        for (int field = 0; field < 2; ++field)
            for (int32_t y = 0; y < lines; ++y)
                matches[field] =
                    matches[field] && memcmp(f.Bytes() + stride * size_t(y),
                                             want[field].data() + line * size_t(y), line) == 0;
        // A two-field capture must match the frame rendered from field 0; a one-field capture may
        // have come from either field.
        EXPECT_TRUE(matches[0] || (c.fields == 1 && matches[1]));
        // Every byte past the delivered lines, or past the window's 600 bytes in a line, must
        // still hold the 0xA5 fill.
        for (size_t i = 0; i < size; ++i) {
            const bool inside = i / stride < size_t(lines) && i % stride < line;
            if (!inside) {
                ASSERT_EQ(f.Bytes()[i], 0xA5) << "byte " << i << " outside the window";
            }
        }
    }
    // One line short of what one field delivers is refused.
    Frame small(200, 49, ZTV_PIXEL_RGB24);
    // A 50-line field does not fit 49 lines, so the grab is refused with a frame-size error.
    EXPECT_EQ(Grab(grabber, small.record, 0), 0u);
    EXPECT_EQ(CheckError(grabber), ZTV_ERROR_FRAME_SIZE);
}

// Controls are read through the BT.601 luma of the middle of a bar: bar 7 is black and bar 0
// white.
TEST_F(VirtualPicture, ControlsMoveThePictureTheExpectedWay) {
    ASSERT_EQ(ZTSetPixelFormat(grabber, ZTV_PIXEL_RGB24), 1);
    Frame f(640, 480, ZTV_PIXEL_RGB24);
    const auto capture = [&] { ASSERT_NE(Grab(grabber, f.record, 0), 0u); };
    const auto luma = [&](int bar) {
        const uint8_t *px = f.Bytes() + (240 * 640 + bar * 80 + 40) * 3;
        return 0.114 * px[0] + 0.587 * px[1] + 0.299 * px[2];
    };
    capture();
    const double grey = luma(7), white = luma(0);
    // Brightness 0.25 must lift black by more than 40 levels of luma.
    ASSERT_NE(SetBrightness(grabber, 0.25f, 0), 0u);
    EXPECT_EQ(GetBrightness(grabber), 0.25f);
    capture();
    EXPECT_GT(luma(7), grey + 40) << "brighter black";
    // Brightness goes back to 0 so that only contrast differs from the default picture in the
    // comparison below.
    ASSERT_NE(SetBrightness(grabber, 0.0f, 0), 0u);
    ASSERT_NE(SetContrast(grabber, 0.5f, 0), 0u);
    capture();
    EXPECT_LT(luma(0), white - 60) << "less contrast: darker white";
    Picture p = FullPicture(0);
    // The render test shows contrast 432 doubling luma and 0 removing it, so 108 is half of the
    // 216 between them, the level that 0.5 is expected to give.
    p.controls.contrast = 108;
    EXPECT_EQ(memcmp(f.Bytes(), Expected(p, ZTV_PIXEL_RGB24).data(), 640 * 480 * 3), 0);
    // Contrast is restored to 1.0 so the grey checks below run at the default contrast.
    ASSERT_NE(SetContrast(grabber, 1.0f, 0), 0u);

    // Chroma kill and zero saturation both give grey.
    for (int way = 0; way < 2; ++way) {
        if (way == 0) {
            EXPECT_EQ(SetChromaControl(grabber, ztv::render::kChromaKill), 1);
        } else {
            ASSERT_NE(SetSaturation(grabber, 0.0f, 0), 0u);
        }
        capture();
        for (int k = 0; k < 8; ++k) {
            const uint8_t *px = f.Bytes() + (240 * 640 + k * 80 + 40) * 3;
            EXPECT_NEAR(px[0], px[1], 1) << "bar " << k;
            EXPECT_NEAR(px[1], px[2], 1) << "bar " << k;
        }
        // Chroma control is cleared after each way; the saturation set to 0 in the second way
        // stays, and nothing after the loop depends on colour.
        EXPECT_EQ(SetChromaControl(grabber, 0), 0);
    }
    // 0x100 lies outside the luma control bits the board takes: the call returns -1 and sets the
    // bad-argument bit.
    EXPECT_EQ(SetLumaControl(grabber, 0x100), -1) << "unknown control bits are refused";
    EXPECT_EQ(CheckError(grabber), ZTV_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(SetVideoLevel(grabber, 1.25f), 1.25f);
    EXPECT_EQ(GetVideoLevel(grabber), 1.25f);
}

// Camera 3 has no signal: the grab still completes, but it sets the no-signal bit and writes zeros
// over the 0x55 fill.
TEST_F(VirtualPicture, NoCameraGivesAFlatFrameAndAnError) {
    ASSERT_NE(SetCamera(grabber, 3, 0), 0u);
    EXPECT_EQ(GetVideoDetect(grabber), ZTV_VIDEO_NONE);
    Frame f(640, 480, ZTV_PIXEL_RGB24);
    memset(f.Bytes(), 0x55, 640 * 480 * 3);
    ASSERT_NE(Grab(grabber, f.record, 0), 0u);
    EXPECT_EQ(CheckError(grabber), ZTV_ERROR_NO_SIGNAL);
    EXPECT_EQ(CheckError(grabber), 0) << "CheckError clears the bits";
    // 997 leaves a remainder of 1 when divided by 3, so the samples land on blue, green and red
    // bytes alike.
    for (size_t i = 0; i < 640 * 480 * 3; i += 997)
        ASSERT_EQ(f.Bytes()[i], 0);
    // Cameras 0 to 3 are accepted and 4 is refused.
    EXPECT_EQ(SetCamera(grabber, 4, 0), 0u);
    EXPECT_EQ(CheckError(grabber), ZTV_ERROR_BAD_ARGUMENT);
    // From camera 3 the next input in turn wraps around to 0, which carries NTSC again.
    ASSERT_NE(SwitchCamera(grabber, 0), 0u);
    EXPECT_EQ(GetCamera(grabber), 0) << "SwitchCamera takes the next input in turn";
    EXPECT_EQ(GetVideoDetect(grabber), ZTV_VIDEO_NTSC);
    EXPECT_EQ(GetSwitch(grabber), 1);
}

// An unknown pixel type is refused, and a frame whose type differs from the grabber's format is
// refused with the format bit.
TEST_F(VirtualPicture, FormatAndGeometryRules) {
    EXPECT_EQ(ZTSetPixelFormat(grabber, 0x1234), 0);
    EXPECT_EQ(CheckError(grabber), ZTV_ERROR_BAD_ARGUMENT);
    ASSERT_EQ(ZTSetPixelFormat(grabber, ZTV_PIXEL_GRAY8), 1);
    Frame rgb(640, 480, ZTV_PIXEL_RGB24);
    EXPECT_EQ(Grab(grabber, rgb.record, 0), 0u);
    EXPECT_EQ(CheckError(grabber), ZTV_ERROR_FORMAT);

    struct Case {
        int16_t (*set)(GrabberRecord *, int16_t);
        int16_t value, reply;
    } cases[] = {
        {SetXResolution, 641, -1},  {SetXResolution, 0, -1}, {SetYResolution, 481, -1},
        {SetWidth, 641, -1},        {SetLeft, 1, -1},        {SetTop, -1, -1},
        {SetXResolution, 320, 320}, {SetLeft, 1, -1},        {SetWidth, 200, 200},
        {SetLeft, 100, 100},        {SetLeft, 121, -1},      {SetXResolution, 250, 250},
        {SetVideoDetect, 7, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.set(grabber, c.value), c.reply) << c.value;
        // CheckError clears the bits, so each case starts with none: a refused call leaves exactly
        // the bad-argument bit, an accepted one none.
        EXPECT_EQ(CheckError(grabber), c.reply < 0 ? ZTV_ERROR_BAD_ARGUMENT : 0) << c.value;
    }
    EXPECT_EQ(GetWidth(grabber), 200);
    EXPECT_EQ(GetLeft(grabber), 50) << "the window moved to stay inside the picture";
    EXPECT_EQ(GetXResolution(grabber), 250);
    // Forcing PAL changes the standard the board works to and its picture to 768 x 576, though the
    // camera still sends NTSC; AUTO goes back to the camera's NTSC and 640 columns.
    EXPECT_EQ(SetVideoDetect(grabber, ZTV_DETECT_PAL), ZTV_DETECT_PAL);
    EXPECT_EQ(VideoType(grabber), ZTV_VIDEO_PAL);
    EXPECT_EQ(GetVideoDetect(grabber), ZTV_VIDEO_NTSC) << "the camera still carries NTSC";
    EXPECT_EQ(GetXResolution(grabber), 768);
    EXPECT_EQ(GetHeight(grabber), 576);
    EXPECT_EQ(SetVideoDetect(grabber, ZTV_DETECT_AUTO), ZTV_DETECT_AUTO);
    EXPECT_EQ(VideoType(grabber), ZTV_VIDEO_NTSC);
    EXPECT_EQ(GetWidth(grabber), 640);
    // Only one or two fields are accepted; the count stays at 2.
    EXPECT_EQ(SetFieldCount(grabber, 3), -1);
    EXPECT_EQ(GetFieldCount(grabber), 2);
}

// A smaller picture is the scene scaled, delivered whole: at 320 pixels
// across, each colour bar is 40 pixels wide.
TEST_F(VirtualPicture, ResolutionScalesTheCapturedPicture) {
    struct Case {
        int16_t xres, yres;
    } cases[] = {{320, 480}, {640, 240}, {100, 75}};
    const uint8_t bars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.xres << "x" << c.yres);
        // Reset puts back the full picture so each case starts from 640 x 480, not from the
        // previous case's resolution.
        ASSERT_NE(Reset(grabber), 0);
        ASSERT_EQ(SetXResolution(grabber, c.xres), c.xres);
        ASSERT_EQ(SetYResolution(grabber, c.yres), c.yres);
        EXPECT_EQ(GetWidth(grabber), c.xres) << "the window shrinks with the picture";
        EXPECT_EQ(GetHeight(grabber), c.yres);
        Frame f(c.xres, c.yres, ZTV_PIXEL_RGB24);
        ASSERT_NE(Grab(grabber, f.record, 0), 0u);
        EXPECT_EQ(CheckError(grabber), 0);
        const std::vector<uint8_t> want = Expected(FullPicture(0, c.xres, c.yres), ZTV_PIXEL_RGB24);
        EXPECT_EQ(memcmp(f.Bytes(), want.data(), want.size()), 0);
        for (int k = 0; k < 8; ++k) {
            // The middle of bar k at this width; at 100 columns bar 3 is x 37.5 to 50, and 300 / 8
            // + 100 / 16 = 37 + 6 = 43.
            const int x = k * c.xres / 8 + c.xres / 16;
            const uint8_t *px = f.Bytes() + (size_t(c.yres / 2) * size_t(c.xres) + size_t(x)) * 3;
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(px[i], bars[k][i], 1) << "bar " << k << " at x " << x;
        }
    }
}

// Continuous capture on the moving pattern: the frame is rewritten with every captured frame until
// a request with no frame stops it.
TEST_F(VirtualPicture, ContinuousGrabbingUntilStopped) {
    ASSERT_EQ(ZTSetPixelFormat(grabber, ZTV_PIXEL_GRAY8), 1);
    ASSERT_NE(SetCamera(grabber, 1, 0), 0u);
    Frame f(640, 480, ZTV_PIXEL_GRAY8);
    ASSERT_NE(GrabContinuous(grabber, f.record, 0, 0), 0u);
    const uint32_t first = Stamp(f);
    // Two fields make one frame, so the stamp advances by exactly one.
    WaitVB(grabber);
    WaitVB(grabber);
    EXPECT_EQ(Stamp(f), first + 1) << "overwritten by each capture";
    ASSERT_NE(GrabContinuous(grabber, nullptr, 0, 0), 0u);
    const uint32_t last = Stamp(f);
    for (int i = 0; i < 6; ++i)
        WaitVB(grabber);
    EXPECT_EQ(Stamp(f), last) << "stopped";
    // A count of captures ends it by itself.
    ASSERT_NE(GrabContinuous(grabber, f.record, 2, 0), 0u);
    const uint32_t start = Stamp(f);
    for (int i = 0; i < 8; ++i)
        WaitVB(grabber);
    EXPECT_EQ(Stamp(f), start + 1);
}

// KillQueue undoes what a discarded request did on reaching the head of the
// queue: a start of continuous grabbing writes nothing into its frame (which
// the application may free next), a stop leaves the capture running.
TEST_F(VirtualPicture, KillQueueUndoesAPendingStartOrStop) {
    // ZTV_NOWAIT requests are only queued; KillQueue discards them, and IsFinished reports -2 for
    // a discarded handle.
    ASSERT_EQ(ZTSetPixelFormat(grabber, ZTV_PIXEL_GRAY8), 1);
    ASSERT_NE(SetCamera(grabber, 1, 0), 0u);
    Frame f(640, 480, ZTV_PIXEL_GRAY8);
    const size_t size = 640 * 480;
    memset(f.Bytes(), 0x5A, size);
    const RequestHandle start = GrabContinuous(grabber, f.record, 0, ZTV_NOWAIT);
    ASSERT_NE(start, 0u);
    EXPECT_NE(KillQueue(grabber), 0);
    EXPECT_EQ(IsFinished(grabber, start), -2);
    // Six fields are three frames: time enough for a start that had not been undone to write over
    // the 0x5A fill.
    for (int i = 0; i < 6; ++i)
        WaitVB(grabber);
    EXPECT_EQ(size_t(std::count(f.Bytes(), f.Bytes() + size, 0x5A)), size)
        << "a discarded start wrote into its frame";

    // Capture is started with a waited request, so it is running before the stop is queued and
    // discarded.
    ASSERT_NE(GrabContinuous(grabber, f.record, 0, 0), 0u);
    const RequestHandle stop = GrabContinuous(grabber, nullptr, 0, ZTV_NOWAIT);
    ASSERT_NE(stop, 0u);
    EXPECT_NE(KillQueue(grabber), 0);
    EXPECT_EQ(IsFinished(grabber, stop), -2);
    const uint32_t before = Stamp(f);
    for (int i = 0; i < 4; ++i)
        WaitVB(grabber);
    // Four fields after the discarded stop, the stamp has moved by two frames, so the capture is
    // still running.
    EXPECT_EQ(Stamp(f), before + 2) << "a discarded stop ended the capture";
    // The capture is stopped with a waited request, so that it is no longer writing into f when f
    // goes out of scope.
    ASSERT_NE(GrabContinuous(grabber, nullptr, 0, 0), 0u);
}

// SwitchGrab receives the frame record's address as two 32-bit halves, low first; in a 32-bit
// build the high half is 0.
TEST_F(VirtualPicture, SwitchGrabSelectsTheCameraThenGrabs) {
    ASSERT_EQ(ZTSetPixelFormat(grabber, ZTV_PIXEL_GRAY8), 1);
    Frame f(640, 480, ZTV_PIXEL_GRAY8);
    const uintptr_t address = uintptr_t(f.record);
    const int32_t low = int32_t(uint32_t(address));
    const int32_t high = int32_t(uint32_t(uint64_t(address) >> 16 >> 16));
    // Camera 1 is selected before the grab, so the frame holds the moving pattern and Stamp can
    // read it.
    ASSERT_NE(SwitchGrab(grabber, 1, low, high, 3, 0), 0u);
    EXPECT_EQ(GetCamera(grabber), 1);
    Stamp(f);
    // Camera 9 is refused with the bad-argument bit, and nothing is grabbed.
    EXPECT_EQ(SwitchGrab(grabber, 9, low, high, 0, 0), 0u);
    EXPECT_EQ(CheckError(grabber), ZTV_ERROR_BAD_ARGUMENT);
}

} // namespace
