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

#include "render.h"
#include "ztv2_nt.h"

namespace {

using ztv::render::Picture;

InterfaceTable g_table;

class Environment : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_EQ(OpenLibrary(&g_table, int16_t(sizeof g_table)), 4)
            << "run with the virtual board preloaded and ZTV_VIRTUAL_BOARDS=4";
    }
    void TearDown() override { CloseLibrary(0); }
};
const ::testing::Environment *const g_environment =
    ::testing::AddGlobalTestEnvironment(new Environment);

// A frame from the library, freed at the end of the scope.
struct Frame {
    FrameRecord *record;
    Frame(int w, int h, uint16_t type) : record(AllocateBuffer(int16_t(w), int16_t(h), type)) {}
    ~Frame() { FreeFrame(record); }
    uint8_t *Bytes() const { return static_cast<uint8_t *>(record->pixels); }
    FrameRecord *Plane(int p) const {
        FrameRecord *r = static_cast<FrameRecord *>(record->data);
        for (int i = 0; i < p; ++i)
            r = r->next;
        return r;
    }
};

// Board n, reset to its defaults, released at the end of the scope.
struct BoardFixture : ::testing::Test {
    GrabberRecord *grabber = nullptr;
    ztv::render::Scratch scratch; // for Expected
    void Take(int board) {
        grabber = AllocateFG(int16_t(board));
        ASSERT_NE(grabber, nullptr);
        ASSERT_NE(Reset(grabber), 0);
    }
    void SetUp() override { Take(0); }
    void TearDown() override {
        if (grabber) FreeFG(grabber);
    }
    // Renders what the board should have delivered into plain memory.
    std::vector<uint8_t> Expected(const Picture &p, uint16_t type, int plane = 0) {
        const int planes = ztv::render::PlaneCount(type);
        const int32_t lines = ztv::render::DeliveredLines(p);
        std::vector<uint8_t> memory[3];
        ztv::render::Plane out[3];
        for (int i = 0; i < planes; ++i) {
            const size_t stride = ztv::render::LineBytes(type, p.width, i);
            memory[i].assign(stride * size_t(lines), 0);
            out[i] = {memory[i].data(), stride};
        }
        EXPECT_TRUE(ztv::render::Render(p, type, out, planes, &scratch));
        return memory[plane];
    }
    uint32_t Stamp(const Frame &f, int32_t *field = nullptr) {
        uint32_t number = 0;
        int32_t parity = -1;
        EXPECT_TRUE(ztv::render::DecodeStamp(f.Bytes(), size_t(f.record->width), f.record->width,
                                             f.record->height, &number, &parity));
        if (field) *field = parity;
        return number;
    }
};

Picture FullPicture(int scene, int w = 640, int h = 480) {
    Picture p;
    p.scene = ztv::render::Scene(scene);
    p.pictureWidth = p.width = w;
    p.pictureHeight = p.height = h;
    return p;
}

// --- Boards and identity -------------------------------------------------

TEST(VirtualBoards, AllocationIsExclusiveAndIdentityDistinct) {
    GrabberRecord *a = AllocateFG(0), *b = AllocateFG(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(AllocateFG(0), nullptr) << "a board is exclusive";
    EXPECT_EQ(AllocateFG(4), nullptr) << "only four boards exist";
    EXPECT_EQ(AllocateFG(-1), nullptr);
    EXPECT_NE(ReadSerial(a), ReadSerial(b));
    EXPECT_NE(ReadProtection(a), ReadProtection(b));
    EXPECT_NE(ReadRevision(a), 0);
    EXPECT_NE(GetModelNumber(a), 0);
    EXPECT_EQ(VideoType(a), ZTV_VIDEO_NTSC) << "even boards carry NTSC";
    EXPECT_EQ(VideoType(b), ZTV_VIDEO_PAL) << "odd boards carry PAL";
    const int32_t serial = ReadSerial(a);
    FreeFG(a);
    a = AllocateFG(0);
    ASSERT_NE(a, nullptr) << "free again after FreeFG";
    EXPECT_EQ(ReadSerial(a), serial) << "serial numbers are stable";
    FreeFG(a);
    FreeFG(b);
}

// --- Pictures --------------------------------------------------------------

using VirtualPicture = BoardFixture;

// Every pixel format delivers the scene as rendered for the board's settings.
TEST_F(VirtualPicture, EveryFormatDeliversTheColourBars) {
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
    const uint8_t bars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
    for (int k = 0; k < 8; ++k) {
        const uint8_t *px = f.Bytes() + (240 * 640 + k * 80 + 40) * 3;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(px[c], bars[k][c], 1) << "bar " << k;
    }
}

TEST_F(VirtualPicture, MovingPatternAdvancesOneFramePerCapture) {
    ASSERT_EQ(ZTSetPixelFormat(grabber, ZTV_PIXEL_GRAY8), 1);
    ASSERT_NE(SetCamera(grabber, 1, 0), 0u);
    EXPECT_EQ(GetCamera(grabber), 1);
    Frame f(640, 480, ZTV_PIXEL_GRAY8);
    ASSERT_NE(Grab(grabber, f.record, 0), 0u);
    int32_t field = -1;
    const uint32_t first = Stamp(f, &field);
    EXPECT_EQ(field, 0) << "a frame capture starts on an even field";
    for (uint32_t i = 1; i <= 3; ++i) {
        ASSERT_NE(Grab(grabber, f.record, 0), 0u);
        EXPECT_EQ(Stamp(f), first + i);
    }
    // Stepped time is exact: ten more fields make five more frames, eleven
    // make the next capture start one frame later still.
    for (int i = 0; i < 10; ++i)
        WaitVB(grabber);
    ASSERT_NE(Grab(grabber, f.record, 0), 0u);
    EXPECT_EQ(Stamp(f), first + 4 + 5);
    for (int i = 0; i < 11; ++i)
        WaitVB(grabber);
    ASSERT_NE(Grab(grabber, f.record, 0), 0u);
    EXPECT_EQ(Stamp(f), first + 10 + 6);
}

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
        const int32_t lines = ztv::render::DeliveredLines(p);
        std::vector<uint8_t> want[2];
        for (int field = 0; field < 2; ++field) {
            p.field = field;
            want[field] = Expected(p, ZTV_PIXEL_RGB24);
        }
        const size_t stride = size_t(c.frameWidth) * 3, line = 200 * 3;
        bool matches[2] = {true, true};
        for (int field = 0; field < 2; ++field)
            for (int32_t y = 0; y < lines; ++y)
                matches[field] =
                    matches[field] && memcmp(f.Bytes() + stride * size_t(y),
                                             want[field].data() + line * size_t(y), line) == 0;
        EXPECT_TRUE(matches[0] || (c.fields == 1 && matches[1]));
        for (size_t i = 0; i < size; ++i) {
            const bool inside = i / stride < size_t(lines) && i % stride < line;
            if (!inside) {
                ASSERT_EQ(f.Bytes()[i], 0xA5) << "byte " << i << " outside the window";
            }
        }
    }
    // One line short of what one field delivers is refused.
    Frame small(200, 49, ZTV_PIXEL_RGB24);
    EXPECT_EQ(Grab(grabber, small.record, 0), 0u);
    EXPECT_EQ(CheckError(grabber), ZTV_ERROR_FRAME_SIZE);
}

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
    ASSERT_NE(SetBrightness(grabber, 0.25f, 0), 0u);
    EXPECT_EQ(GetBrightness(grabber), 0.25f);
    capture();
    EXPECT_GT(luma(7), grey + 40) << "brighter black";
    ASSERT_NE(SetBrightness(grabber, 0.0f, 0), 0u);
    ASSERT_NE(SetContrast(grabber, 0.5f, 0), 0u);
    capture();
    EXPECT_LT(luma(0), white - 60) << "less contrast: darker white";
    Picture p = FullPicture(0);
    p.controls.contrast = 108;
    EXPECT_EQ(memcmp(f.Bytes(), Expected(p, ZTV_PIXEL_RGB24).data(), 640 * 480 * 3), 0);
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
        EXPECT_EQ(SetChromaControl(grabber, 0), 0);
    }
    EXPECT_EQ(SetLumaControl(grabber, 0x100), -1) << "unknown control bits are refused";
    EXPECT_EQ(CheckError(grabber), ZTV_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(SetVideoLevel(grabber, 1.25f), 1.25f);
    EXPECT_EQ(GetVideoLevel(grabber), 1.25f);
}

TEST_F(VirtualPicture, NoCameraGivesAFlatFrameAndAnError) {
    ASSERT_NE(SetCamera(grabber, 3, 0), 0u);
    EXPECT_EQ(GetVideoDetect(grabber), ZTV_VIDEO_NONE);
    Frame f(640, 480, ZTV_PIXEL_RGB24);
    memset(f.Bytes(), 0x55, 640 * 480 * 3);
    ASSERT_NE(Grab(grabber, f.record, 0), 0u);
    EXPECT_EQ(CheckError(grabber), ZTV_ERROR_NO_SIGNAL);
    EXPECT_EQ(CheckError(grabber), 0) << "CheckError clears the bits";
    for (size_t i = 0; i < 640 * 480 * 3; i += 997)
        ASSERT_EQ(f.Bytes()[i], 0);
    EXPECT_EQ(SetCamera(grabber, 4, 0), 0u);
    EXPECT_EQ(CheckError(grabber), ZTV_ERROR_BAD_ARGUMENT);
    ASSERT_NE(SwitchCamera(grabber, 0), 0u);
    EXPECT_EQ(GetCamera(grabber), 0) << "SwitchCamera takes the next input in turn";
    EXPECT_EQ(GetVideoDetect(grabber), ZTV_VIDEO_NTSC);
    EXPECT_EQ(GetSwitch(grabber), 1);
}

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
        EXPECT_EQ(CheckError(grabber), c.reply < 0 ? ZTV_ERROR_BAD_ARGUMENT : 0) << c.value;
    }
    EXPECT_EQ(GetWidth(grabber), 200);
    EXPECT_EQ(GetLeft(grabber), 50) << "the window moved to stay inside the picture";
    EXPECT_EQ(GetXResolution(grabber), 250);
    EXPECT_EQ(SetVideoDetect(grabber, ZTV_DETECT_PAL), ZTV_DETECT_PAL);
    EXPECT_EQ(VideoType(grabber), ZTV_VIDEO_PAL);
    EXPECT_EQ(GetVideoDetect(grabber), ZTV_VIDEO_NTSC) << "the camera still carries NTSC";
    EXPECT_EQ(GetXResolution(grabber), 768);
    EXPECT_EQ(GetHeight(grabber), 576);
    EXPECT_EQ(SetVideoDetect(grabber, ZTV_DETECT_AUTO), ZTV_DETECT_AUTO);
    EXPECT_EQ(VideoType(grabber), ZTV_VIDEO_NTSC);
    EXPECT_EQ(GetWidth(grabber), 640);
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
            const int x = k * c.xres / 8 + c.xres / 16;
            const uint8_t *px = f.Bytes() + (size_t(c.yres / 2) * size_t(c.xres) + size_t(x)) * 3;
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(px[i], bars[k][i], 1) << "bar " << k << " at x " << x;
        }
    }
}

TEST_F(VirtualPicture, ContinuousGrabbingUntilStopped) {
    ASSERT_EQ(ZTSetPixelFormat(grabber, ZTV_PIXEL_GRAY8), 1);
    ASSERT_NE(SetCamera(grabber, 1, 0), 0u);
    Frame f(640, 480, ZTV_PIXEL_GRAY8);
    ASSERT_NE(GrabContinuous(grabber, f.record, 0, 0), 0u);
    const uint32_t first = Stamp(f);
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
    ASSERT_EQ(ZTSetPixelFormat(grabber, ZTV_PIXEL_GRAY8), 1);
    ASSERT_NE(SetCamera(grabber, 1, 0), 0u);
    Frame f(640, 480, ZTV_PIXEL_GRAY8);
    const size_t size = 640 * 480;
    memset(f.Bytes(), 0x5A, size);
    const RequestHandle start = GrabContinuous(grabber, f.record, 0, ZTV_NOWAIT);
    ASSERT_NE(start, 0u);
    EXPECT_NE(KillQueue(grabber), 0);
    EXPECT_EQ(IsFinished(grabber, start), -2);
    for (int i = 0; i < 6; ++i)
        WaitVB(grabber);
    EXPECT_EQ(size_t(std::count(f.Bytes(), f.Bytes() + size, 0x5A)), size)
        << "a discarded start wrote into its frame";

    ASSERT_NE(GrabContinuous(grabber, f.record, 0, 0), 0u);
    const RequestHandle stop = GrabContinuous(grabber, nullptr, 0, ZTV_NOWAIT);
    ASSERT_NE(stop, 0u);
    EXPECT_NE(KillQueue(grabber), 0);
    EXPECT_EQ(IsFinished(grabber, stop), -2);
    const uint32_t before = Stamp(f);
    for (int i = 0; i < 4; ++i)
        WaitVB(grabber);
    EXPECT_EQ(Stamp(f), before + 2) << "a discarded stop ended the capture";
    ASSERT_NE(GrabContinuous(grabber, nullptr, 0, 0), 0u);
}

TEST_F(VirtualPicture, SwitchGrabSelectsTheCameraThenGrabs) {
    ASSERT_EQ(ZTSetPixelFormat(grabber, ZTV_PIXEL_GRAY8), 1);
    Frame f(640, 480, ZTV_PIXEL_GRAY8);
    const uintptr_t address = uintptr_t(f.record);
    const int32_t low = int32_t(uint32_t(address));
    const int32_t high = int32_t(uint32_t(uint64_t(address) >> 16 >> 16));
    ASSERT_NE(SwitchGrab(grabber, 1, low, high, 3, 0), 0u);
    EXPECT_EQ(GetCamera(grabber), 1);
    Stamp(f);
    EXPECT_EQ(SwitchGrab(grabber, 9, low, high, 0, 0), 0u);
    EXPECT_EQ(CheckError(grabber), ZTV_ERROR_BAD_ARGUMENT);
}

// --- Requests --------------------------------------------------------------

TEST_F(BoardFixture, RequestHandlesWrapAndReportTheirState) {
    TearDown();
    Take(3); // a board no other test queues on, so its handles start afresh
    std::vector<RequestHandle> handles;
    for (int i = 0; i < 20; ++i)
        handles.push_back(Wait(grabber, ZTV_NOWAIT));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(handles[size_t(i)], 0xFFFFFFF0u + uint32_t(i));
    for (int i = 16; i < 20; ++i)
        EXPECT_EQ(handles[size_t(i)], uint32_t(i - 15)) << "0 skipped";
    EXPECT_EQ(IsFinished(grabber, 0), 0) << "queue not empty";
    EXPECT_EQ(IsFinished(grabber, handles[0]), 0);
    WaitVB(grabber);
    EXPECT_EQ(IsFinished(grabber, handles[0]), 1);
    EXPECT_EQ(IsFinished(grabber, handles[1]), 0) << "one request per field boundary";
    EXPECT_NE(KillQueue(grabber), 0);
    EXPECT_EQ(IsFinished(grabber, handles[1]), -2) << "discarded";
    EXPECT_EQ(IsFinished(grabber, handles[19]), -2);
    EXPECT_EQ(IsFinished(grabber, 0), 1) << "queue empty";
    EXPECT_EQ(IsFinished(grabber, 1000), -1) << "never issued";
    // A queued setting takes effect at the next field boundary.
    ASSERT_NE(SetHue(grabber, 45.0f, ZTV_NOWAIT), 0u);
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
    ASSERT_EQ(ZTSetPixelFormat(grabber, ZTV_PIXEL_GRAY8), 1);
    ASSERT_NE(SetCamera(grabber, 1, 0), 0u);
    Frame f(640, 480, ZTV_PIXEL_GRAY8);
    ASSERT_NE(Grab(grabber, f.record, 0), 0u);
    const uint32_t first = Stamp(f);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 600; ++i)
        ASSERT_NE(WaitVB(grabber), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_NE(Grab(grabber, f.record, 0), 0u);
    EXPECT_EQ(Stamp(f), first + 1 + 300);
}

// --- Digital I/O and strobes ---------------------------------------------

TEST_F(BoardFixture, OutputsComeBackOnTheInputsAndEventsWaitForThem) {
    EXPECT_EQ(WriteImmediateIO(grabber, 0xFF, 0x5A), 0x5A);
    EXPECT_EQ(ReadIO(grabber), 0x5A);
    EXPECT_EQ(WriteImmediateIO(grabber, 0x0F, 0x03), 0x53) << "only the masked outputs change";
    EXPECT_EQ(SetIOType(grabber, 0, 3), 3);
    EXPECT_EQ(GetIOType(grabber, 0), 3);
    EXPECT_EQ(ReadIO(grabber), 0x52) << "an inverted line";
    EXPECT_EQ(SetIOType(grabber, 8, 0), -1);
    EXPECT_EQ(CheckError(grabber), ZTV_ERROR_BAD_ARGUMENT);

    const RequestHandle any = WaitAnyEvent(grabber, 0x80, 0x80, 0, ZTV_NOWAIT);
    ASSERT_NE(any, 0u);
    for (int i = 0; i < 3; ++i)
        WaitVB(grabber);
    EXPECT_EQ(IsFinished(grabber, any), 0);
    WriteImmediateIO(grabber, 0x80, 0x80);
    WaitVB(grabber);
    EXPECT_EQ(IsFinished(grabber, any), 1);
    const RequestHandle all = WaitAllEvents(grabber, 0x03, 0x03, 3, 0);
    EXPECT_EQ(IsFinished(grabber, all), 2) << "timed out after three fields";
}

TEST_F(BoardFixture, TimingSettingsPerSelector) {
    struct Case {
        int16_t (*set)(GrabberRecord *, int16_t, int16_t);
        int16_t (*get)(GrabberRecord *, int16_t);
    } cases[] = {{SetHoldoffStart, GetHoldoffStart},
                 {SetHoldoffWidth, GetHoldoffWidth},
                 {SetDecisionPoint, GetDecisionPoint},
                 {SetDebounce, GetDebounce}};
    for (const Case &c : cases) {
        for (int16_t s = 0; s < 4; ++s)
            EXPECT_EQ(c.set(grabber, s, int16_t(10 + s)), 10 + s);
        for (int16_t s = 0; s < 4; ++s)
            EXPECT_EQ(c.get(grabber, s), 10 + s);
        EXPECT_EQ(c.set(grabber, 4, 1), -1);
        EXPECT_EQ(c.get(grabber, -1), -1);
        EXPECT_EQ(CheckError(grabber), ZTV_ERROR_BAD_ARGUMENT);
    }
    EXPECT_NE(SetHoldoffMask(grabber, 0xDEADBEEF), 0);
    EXPECT_EQ(GetHoldoffMask(grabber), 0xDEADBEEFu);
    EXPECT_EQ(SetStrobePeriod(grabber, 1, 1.0f), 1.0f);
    EXPECT_EQ(GetStrobePeriod(grabber, 1), 1.0f);
    EXPECT_EQ(SetDoubleStrobe(grabber, 2, -1.0f), 0.0f);
    EXPECT_EQ(GetDoubleStrobe(grabber, 2), 0.0f);
    EXPECT_EQ(SetStrobePeriod(grabber, 4, 1.0f), -1.0f);
    EXPECT_EQ(GetDoubleStrobe(grabber, 4), -1.0f);
    EXPECT_EQ(CheckError(grabber), ZTV_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(FireStrobe(grabber, 0x3), 1);
    EXPECT_EQ(SyncStrobe(grabber, 0, 2, 0), 1);
    EXPECT_EQ(TriggerStrobe(grabber, 1, 0x01), 1);
    EXPECT_EQ(FireStrobe(grabber, 0x10), 0);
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
        mprotect(base + page * 2, page, PROT_NONE);
    }
    ~Pages() { munmap(base, page * 3); }
    uint8_t *Hole() const { return base + page * 2; }
};

TEST_F(BoardFixture, ForgedAndFreedGrabbersAreRefused) {
    GrabberRecord forged = *grabber;
    forged.boardToken ^= 0x10000;
    GrabberRecord *other = AllocateFG(1);
    ASSERT_NE(other, nullptr);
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
    FrameRecord *r = reinterpret_cast<FrameRecord *>(pages.base);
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
    for (const Case &c : cases) {
        fresh();
        c.change(r, pages.Hole());
        EXPECT_EQ(Grab(grabber, r, 0), 0u) << c.what;
        EXPECT_EQ(CheckError(grabber), c.error) << c.what;
    }
    for (FrameRecord *f :
         {static_cast<FrameRecord *>(nullptr), reinterpret_cast<FrameRecord *>(uintptr_t(0x10)),
          reinterpret_cast<FrameRecord *>(pages.Hole())}) {
        EXPECT_EQ(Grab(grabber, f, 0), 0u);
        EXPECT_EQ(GrabContinuous(grabber, f == nullptr ? good.record : f, 0, ZTV_NOWAIT) != 0,
                  f == nullptr);
        KillQueue(grabber);
        CheckError(grabber);
    }

    // Pixel memory that faults: the request runs, nothing is delivered.
    fresh();
    r->pixels = r->data = pages.Hole();
    ASSERT_NE(Grab(grabber, r, 0), 0u);
    EXPECT_EQ(CheckError(grabber), ZTV_ERROR_BAD_ADDRESS);

    // A record that disappears while its grab is queued.
    fresh();
    const RequestHandle h = Grab(grabber, r, ZTV_NOWAIT);
    ASSERT_NE(h, 0u);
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
    memset(pages.base + sizeof *r, 0x77, pages.page * 2 - sizeof *r);
    ASSERT_NE(Grab(grabber, r, 0), 0u);
    EXPECT_EQ(CheckError(grabber), 0);
    EXPECT_EQ(pages.Hole()[-1], 255) << "the white bar's last byte";
    EXPECT_EQ(pages.Hole()[-16 * 8 * 3 - 1], 0x77);

    // A three-plane container whose chain is wrong.
    ASSERT_EQ(ZTSetPixelFormat(grabber, ZTV_PIXEL_YUV422P), 1);
    Frame planar(16, 8, ZTV_PIXEL_YUV422P);
    ASSERT_NE(Grab(grabber, planar.record, 0), 0u);
    EXPECT_EQ(CheckError(grabber), 0);
    planar.Plane(1)->width = 16;
    EXPECT_EQ(Grab(grabber, planar.record, 0), 0u);
    EXPECT_EQ(CheckError(grabber), ZTV_ERROR_BAD_RECORD);
    planar.Plane(1)->width = 8;
}

// --- Threads -----------------------------------------------------------------

TEST(VirtualThreads, TwoBoardsGrabbingAtOnce) {
    GrabberRecord *grabbers[2] = {AllocateFG(0), AllocateFG(1)};
    ASSERT_NE(grabbers[0], nullptr);
    ASSERT_NE(grabbers[1], nullptr);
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
                ok = ok && Grab(g, f.record, 0) != 0;
                uint32_t number = 0;
                int32_t field = 0;
                ok = ok && ztv::render::DecodeStamp(f.Bytes(), size_t(w), w, h, &number, &field);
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
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 64 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void *context) -> void * {
                      Work &w = *static_cast<Work *>(context);
                      for (int i = 0; i < 2; ++i) {
                          const uint16_t type = w.frames[i]->pixelType;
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
    const std::vector<uint8_t> want = Expected(FullPicture(0), ZTV_PIXEL_RGB24);
    EXPECT_EQ(memcmp(rgb.Bytes(), want.data(), want.size()), 0);
    const std::vector<uint8_t> y = Expected(FullPicture(0), ZTV_PIXEL_YUV422P, 0);
    EXPECT_EQ(memcmp(planar.Plane(0)->pixels, y.data(), y.size()), 0);
}

} // namespace
