// Scenes, pixel formats, windowing and picture controls of the virtual
// board's rendering, checked on the bytes it writes.
#include "render.h"

#include "ztv2_nt.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

namespace {

using namespace ztv::render;

// Every byte of a capture buffer starts as kCanary, and kGuard bytes of it lie before and after
// each plane; rendering must never change any byte outside the lines.
constexpr uint8_t kCanary = 0xA5;
constexpr size_t kGuard = 64;

// The renderings' line buffers: the tests render on one thread.
Scratch g_scratch;

// The seven pixel types the board offers, as walked through by every per-format test.
const uint16_t kAllTypes[] = {ZTV_PIXEL_GRAY8, ZTV_PIXEL_RGB565, ZTV_PIXEL_RGB24,  ZTV_PIXEL_RGB555,
                              ZTV_PIXEL_RGB32, ZTV_PIXEL_YUV422, ZTV_PIXEL_YUV422P};

// A rendered capture. Every plane sits between guard bytes, and each line is
// followed by `pad` bytes; none of them may be written.
struct Capture {
    // Result of Render: false means the picture was refused.
    bool rendered = false;
    int planes = 0;
    int32_t lines = 0;
    // Bytes from one line to the next: lineBytes plus the pad that Grab adds.
    size_t stride[3] = {0, 0, 0};
    size_t lineBytes[3] = {0, 0, 0};
    std::vector<uint8_t> memory[3];

    // Skips the leading guard; line counts delivered lines, not lines of the picture.
    const uint8_t *Line(int plane, int32_t line) const {
        return memory[plane].data() + kGuard + size_t(line) * stride[plane];
    }
    // Inside the guards, offset (i - kGuard) % stride is a position within a line; only the first
    // lineBytes of each line may change. With RGB24 at width 640 and pad 3, offsets 1920 to 1922
    // of every line must still be kCanary.
    bool Untouched() const {
        for (int p = 0; p < planes; ++p) {
            const std::vector<uint8_t> &m = memory[p];
            for (size_t i = 0; i < m.size(); ++i) {
                bool inLine = false;
                if (i >= kGuard && i < m.size() - kGuard)
                    inLine = (i - kGuard) % stride[p] < lineBytes[p];
                if (!inLine && m[i] != kCanary) return false;
            }
        }
        return true;
    }
};

// Each plane gets lines * stride bytes between two guards, all filled with kCanary, and Render
// sees only the part after the leading guard; pad 0 packs the lines with nothing between them.
Capture Grab(const Picture &picture, uint16_t type, size_t pad = 3) {
    Capture c;
    c.planes = PlaneCount(type);
    c.lines = DeliveredLines(picture);
    Plane planes[3] = {};
    for (int p = 0; p < c.planes; ++p) {
        c.lineBytes[p] = LineBytes(type, picture.width, p);
        c.stride[p] = c.lineBytes[p] + pad;
        c.memory[p].assign(2 * kGuard + size_t(c.lines) * c.stride[p], kCanary);
        planes[p] = Plane{c.memory[p].data() + kGuard, c.stride[p]};
    }
    // g_scratch is shared, which is why the tests render on one thread.
    c.rendered = Render(picture, type, planes, c.planes, &g_scratch);
    EXPECT_TRUE(c.Untouched()) << "bytes written outside the lines, type " << type;
    return c;
}

struct Rgb {
    int r, g, b;
};
struct YuvPixel {
    int y, u, v;
};

// Copies the high bits into the low ones to spread 0..31 over 0..255: 31 gives 248 | 7 = 255 and
// 16 gives 132; Expand6 likewise takes 63 to 252 | 3 = 255.
int Expand5(int v) { return (v << 3) | (v >> 2); }
int Expand6(int v) { return (v << 2) | (v >> 4); }

// Full-range BT.601 YCbCr to RGB as in JPEG, each channel clamped to 0..255 and rounded.
Rgb FromYuv(int y, int u, int v) {
    double r = y + 1.402 * (v - 128), g = y - 0.344136 * (u - 128) - 0.714136 * (v - 128),
           b = y + 1.772 * (u - 128);
    auto c = [](double x) { return int(std::min(255.0, std::max(0.0, x)) + 0.5); };
    return Rgb{c(r), c(g), c(b)};
}

// The YUV of pixel x of a line of a YUV capture (chroma of the pair). A packed
// odd last pixel has no V: neutral is taken.
YuvPixel YuvAt(const Capture &c, uint16_t type, int32_t line, int32_t x) {
    if (type == ZTV_PIXEL_YUV422) {
        // Packed YUV422 holds each pair of pixels in four bytes, Y0 U Y1 V; 2 * (x & 1) picks the
        // pair's first or second luma byte.
        const uint8_t *p = c.Line(0, line) + 4 * (x / 2);
        // With a width of 3 the line is 6 bytes, Y0 U Y1 V Y2 U; for x 2 the V byte would be at 7,
        // past the line, so 128 is used.
        bool hasV = size_t(4 * (x / 2) + 3) < c.lineBytes[0];
        return YuvPixel{p[2 * (x & 1)], p[1], hasV ? p[3] : 128};
    }
    // Planar: luma at full width, U in plane 1 and V in plane 2 at one byte per pair.
    return YuvPixel{c.Line(0, line)[x], c.Line(1, line)[x / 2], c.Line(2, line)[x / 2]};
}

// The RGB of pixel x of a line of any colour capture; grey for GRAY8.
Rgb RgbAt(const Capture &c, uint16_t type, int32_t line, int32_t x) {
    const uint8_t *p = c.Line(0, line);
    switch (type) {
    case ZTV_PIXEL_GRAY8:
        return Rgb{p[x], p[x], p[x]};
    case ZTV_PIXEL_RGB565: {
        // Sixteen-bit words are little-endian; RGB565 keeps red in the top 5 bits, green in the
        // middle 6 and blue in the low 5.
        int w = p[2 * x] | (p[2 * x + 1] << 8);
        return Rgb{Expand5(w >> 11), Expand6((w >> 5) & 63), Expand5(w & 31)};
    }
    case ZTV_PIXEL_RGB555: {
        int w = p[2 * x] | (p[2 * x + 1] << 8);
        // In RGB555 the top bit is unused and must be written as 0.
        EXPECT_EQ(w & 0x8000, 0);
        return Rgb{Expand5((w >> 10) & 31), Expand5((w >> 5) & 31), Expand5(w & 31)};
    }
    case ZTV_PIXEL_RGB24:
        // Stored as B, G, R.
        return Rgb{p[3 * x + 2], p[3 * x + 1], p[3 * x]};
    case ZTV_PIXEL_RGB32:
        // The fourth byte of each RGB32 pixel must be written as 0.
        EXPECT_EQ(p[4 * x + 3], 0);
        return Rgb{p[4 * x + 2], p[4 * x + 1], p[4 * x]};
    default: {
        YuvPixel q = YuvAt(c, type, line, x);
        return FromYuv(q.y, q.u, q.v);
    }
    }
}

// BT.601 luma, rounded; used for what GRAY8 should give.
int Luma(const Rgb &c) { return int(0.299 * c.r + 0.587 * c.g + 0.114 * c.b + 0.5); }

// R, G, B of the bars from left to right, each 80 pixels wide at 640 columns.
const Rgb kBars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                      {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

TEST(Render, ColourBarsInEveryFormat) {
    for (uint16_t type : kAllTypes) {
        SCOPED_TRACE(type);
        Picture p;
        // A default Picture yields the colour bars across the full 640 x 480 window.
        Capture c = Grab(p, type);
        ASSERT_TRUE(c.rendered);
        // YUV formats carry 8-bit chroma, so their RGB is a step less exact.
        int tolerance = PlaneCount(type) == 3 || type == ZTV_PIXEL_YUV422 ? 2 : 1;
        for (int k = 0; k < 8; ++k) {
            // The first, an inner and the last pixel of each bar, so a bar edge off by one pixel
            // fails.
            for (int32_t x : {k * 80, k * 80 + 41, k * 80 + 79}) {
                Rgb got = RgbAt(c, type, 0, x);
                Rgb want = kBars[k];
                if (type == ZTV_PIXEL_GRAY8) {
                    EXPECT_NEAR(got.r, Luma(want), 1) << "bar " << k;
                    continue;
                }
                EXPECT_NEAR(got.r, want.r, tolerance) << "bar " << k << " x " << x;
                EXPECT_NEAR(got.g, want.g, tolerance) << "bar " << k << " x " << x;
                EXPECT_NEAR(got.b, want.b, tolerance) << "bar " << k << " x " << x;
            }
        }
        // The bars do not change down the picture, so every delivered line must equal the first in
        // every plane.
        for (int32_t line = 1; line < c.lines; ++line)
            for (int p = 0; p < c.planes; ++p)
                ASSERT_EQ(memcmp(c.Line(p, 0), c.Line(p, line), c.lineBytes[p]), 0) << line;
    }
}

// Bar 1 (yellow) ends at x 159 and bar 2 (cyan) begins at 160. Yellow in RGB565 is 0xFFE0, stored
// E0 FF, and cyan is 0x07FF; in RGB555 they are 0x7FE0 and 0x03FF.
TEST(Render, RgbByteLayouts) {
    // Yellow then cyan: the boundary of bars 1 and 2.
    struct Case {
        uint16_t type;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {ZTV_PIXEL_RGB565, {0xE0, 0xFF, 0xFF, 0x07}},
        {ZTV_PIXEL_RGB555, {0xE0, 0x7F, 0xFF, 0x03}},
        {ZTV_PIXEL_RGB24, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
        {ZTV_PIXEL_RGB32, {0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x00}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.type);
        Picture p;
        p.left = 159;
        p.width = 2;
        p.top = 100;
        p.height = 1;
        Capture c = Grab(p, k.type);
        ASSERT_TRUE(c.rendered);
        EXPECT_EQ(std::vector<uint8_t>(c.Line(0, 0), c.Line(0, 0) + k.bytes.size()), k.bytes);
    }
}

// One-pixel windows read the plain YUV of white at x 0 and of yellow at x 100, before any chroma
// is shared between two pixels.
TEST(Render, YuvPairsShareTheMeanOfTheirChroma) {
    Picture p;
    p.height = 1;
    p.width = 1;
    p.left = 0;
    Capture white = Grab(p, ZTV_PIXEL_YUV422P);
    p.left = 100;
    Capture yellow = Grab(p, ZTV_PIXEL_YUV422P);
    int wy = white.Line(0, 0)[0], wu = white.Line(1, 0)[0], wv = white.Line(2, 0)[0];
    int yy = yellow.Line(0, 0)[0], yu = yellow.Line(1, 0)[0], yv = yellow.Line(2, 0)[0];
    EXPECT_EQ(wy, 255);
    EXPECT_EQ(wu, 128);
    EXPECT_EQ(wv, 128);
    EXPECT_NEAR(yy, 226, 2);
    EXPECT_NEAR(yu, 1, 2);
    EXPECT_NEAR(yv, 149, 2);

    // White, yellow, yellow: one pair and an odd last pixel.
    p.left = 79;
    p.width = 3;
    Capture packed = Grab(p, ZTV_PIXEL_YUV422);
    std::vector<uint8_t> want = {uint8_t(wy), uint8_t((wu + yu + 1) / 2),
                                 uint8_t(yy), uint8_t((wv + yv + 1) / 2),
                                 uint8_t(yy), uint8_t(yu)};
    EXPECT_EQ(std::vector<uint8_t>(packed.Line(0, 0), packed.Line(0, 0) + 6), want);
    Capture planar = Grab(p, ZTV_PIXEL_YUV422P);
    EXPECT_EQ(std::vector<uint8_t>(planar.Line(0, 0), planar.Line(0, 0) + 3),
              (std::vector<uint8_t>{uint8_t(wy), uint8_t(yy), uint8_t(yy)}));
    EXPECT_EQ(std::vector<uint8_t>(planar.Line(1, 0), planar.Line(1, 0) + 2),
              (std::vector<uint8_t>{want[1], uint8_t(yu)}));
    EXPECT_EQ(std::vector<uint8_t>(planar.Line(2, 0), planar.Line(2, 0) + 2),
              (std::vector<uint8_t>{want[3], uint8_t(yv)}));
}

// At width 5, packed formats need 5 times their bytes per pixel; YUV422P has 5 luma bytes and (5 +
// 1) / 2 = 3 for each chroma plane, an unknown type none, and a width of zero or less none.
TEST(Render, SizesOfLinesAndPlanes) {
    struct Case {
        uint16_t type;
        int planes;
        size_t bytes0, bytes1; // for a width of 5
    } cases[] = {
        {ZTV_PIXEL_GRAY8, 1, 5, 0},   {ZTV_PIXEL_RGB565, 1, 10, 0},
        {ZTV_PIXEL_RGB24, 1, 15, 0},  {ZTV_PIXEL_RGB555, 1, 10, 0},
        {ZTV_PIXEL_RGB32, 1, 20, 0},  {ZTV_PIXEL_YUV422, 1, 10, 0},
        {ZTV_PIXEL_YUV422P, 3, 5, 3}, {0x0018, 0, 0, 0},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(PlaneCount(k.type), k.planes) << k.type;
        EXPECT_EQ(LineBytes(k.type, 5, 0), k.bytes0) << k.type;
        EXPECT_EQ(LineBytes(k.type, 5, 1), k.bytes1) << k.type;
        EXPECT_EQ(LineBytes(k.type, 5, 2), k.bytes1) << k.type;
        EXPECT_EQ(LineBytes(k.type, 0, 0), 0u) << k.type;
        EXPECT_EQ(LineBytes(k.type, -5, 0), 0u) << k.type;
    }
    Picture p;
    p.height = 7;
    // A frame delivers its full height; one field gives (7 + 1) / 2 = 4 lines; a field count of 3
    // gives none.
    EXPECT_EQ(DeliveredLines(p), 7);
    p.fieldCount = 1;
    EXPECT_EQ(DeliveredLines(p), 4);
    p.fieldCount = 3;
    EXPECT_EQ(DeliveredLines(p), 0);
}

// A window, in frame or one-field form, is the matching part of the whole
// picture, in every format.
TEST(Render, WindowsAndFieldsTakeTheirLinesFromThePicture) {
    // Each window is compared with the full ramp-checker picture in the same type, and also with
    // an RGB32 rendering for the YUV types.
    struct Case {
        int32_t left, top, width, height, fieldCount, field;
    } cases[] = {
        {13, 7, 101, 51, 2, 0},   {0, 0, 640, 480, 1, 0}, {0, 0, 640, 480, 1, 1},
        {639, 0, 1, 1, 2, 0},     {5, 3, 33, 9, 1, 0},    {5, 3, 33, 9, 1, 1},
        {600, 470, 40, 10, 1, 1},
    };
    for (uint16_t type : kAllTypes) {
        Picture whole;
        whole.scene = kSceneRampChecker;
        Capture full = Grab(whole, ZTV_PIXEL_RGB32);
        Capture fullType = Grab(whole, type);
        for (const Case &k : cases) {
            SCOPED_TRACE(testing::Message() << "type " << type << " window " << k.left << ","
                                            << k.top << " " << k.width << "x" << k.height
                                            << " fields " << k.fieldCount << " field " << k.field);
            Picture p = whole;
            p.left = k.left;
            p.top = k.top;
            p.width = k.width;
            p.height = k.height;
            p.fieldCount = k.fieldCount;
            p.field = k.field;
            Capture c = Grab(p, type);
            ASSERT_TRUE(c.rendered);
            // A one-field window of odd height delivers one line more than half: 9 lines give 5.
            ASSERT_EQ(c.lines, k.fieldCount == 2 ? k.height : (k.height + 1) / 2);
            for (int32_t i = 0; i < c.lines; ++i) {
                int32_t line = k.fieldCount == 2 ? k.top + i : k.top + 2 * i + k.field;
                line = std::min(line, k.top + k.height - 1);
                for (int32_t x = 0; x < k.width; ++x) {
                    Rgb got = RgbAt(c, type, i, x);
                    Rgb want = RgbAt(fullType, type, line, k.left + x);
                    // Where a pair begins depends on the window's left edge, so the chroma in the
                    // window and in the full picture can pair different pixels.
                    if (type == ZTV_PIXEL_YUV422 || type == ZTV_PIXEL_YUV422P) {
                        // Grey: chroma sharing cannot differ; luma must match.
                        ASSERT_EQ(YuvAt(c, type, i, x).y, YuvAt(fullType, type, line, k.left + x).y)
                            << i << " " << x;
                        // The ramp-checker is grey, so green is compared with the RGB32 reference,
                        // within one level for the conversion from YUV.
                        want = RgbAt(full, ZTV_PIXEL_RGB32, line, k.left + x);
                        ASSERT_NEAR(got.g, want.g, 1);
                        continue;
                    }
                    ASSERT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b)
                        << "line " << i << " x " << x;
                }
            }
        }
    }
}

TEST(Render, RampAndCheckerboard) {
    Picture p;
    p.scene = kSceneRampChecker;
    Capture c = Grab(p, ZTV_PIXEL_GRAY8);
    // Cells are 40 x 40 at 640 x 480; the odd ones offset the ramp by 128.
    struct Case {
        int32_t line, x, y;
    } cases[] = {
        {0, 0, 0},    {0, 639, 255 ^ 0x80},     {0, 40, (40 * 255 / 639) ^ 0x80},
        {40, 0, 128}, {40, 40, 40 * 255 / 639}, {479, 320, (320 * 255 / 639) ^ 0x80},
    };
    for (const Case &k : cases)
        EXPECT_EQ(c.Line(0, k.line)[k.x], k.y) << k.line << " " << k.x;
}

// Corners and the middle of the top and bottom lines must be pure black in every type.
TEST(Render, FlatSceneIsBlack) {
    for (uint16_t type : kAllTypes) {
        Picture p;
        p.scene = kSceneFlat;
        Capture c = Grab(p, type);
        ASSERT_TRUE(c.rendered);
        for (int32_t line : {0, 479})
            for (int32_t x : {0, 333, 639}) {
                Rgb got = RgbAt(c, type, line, x);
                EXPECT_TRUE(got.r == 0 && got.g == 0 && got.b == 0) << type;
            }
    }
}

// The stamp comes back from the luma of the frame at several picture sizes.
TEST(Render, StampRoundTrip) {
    struct Size {
        int32_t width, height;
    } sizes[] = {{640, 480}, {768, 576}, {36, 2}, {101, 77}};
    for (const Size &s : sizes)
        for (uint32_t frame : {0u, 1u, 12345u, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu})
            for (int32_t field : {0, 1}) {
                SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " frame " << frame
                                                << " field " << field);
                Picture p;
                p.scene = kSceneMovingPattern;
                p.pictureWidth = p.width = s.width;
                p.pictureHeight = p.height = s.height;
                p.frameNumber = frame;
                p.field = field;
                // The stamp is read from luma alone, so planar YUV is checked through its luma
                // plane.
                for (uint16_t type : {ZTV_PIXEL_GRAY8, ZTV_PIXEL_YUV422P}) {
                    Capture c = Grab(p, type);
                    ASSERT_TRUE(c.rendered);
                    uint32_t gotFrame = 0;
                    int32_t gotField = -1;
                    ASSERT_TRUE(DecodeStamp(c.Line(0, 0), c.stride[0], s.width, s.height, &gotFrame,
                                            &gotField));
                    EXPECT_EQ(gotFrame, frame);
                    EXPECT_EQ(gotField, field);
                }
            }
}

TEST(Render, StampAbsentFromOtherScenesAndSmallPictures) {
    for (Scene scene : {kSceneColourBars, kSceneRampChecker, kSceneFlat}) {
        Picture p;
        p.scene = scene;
        Capture c = Grab(p, ZTV_PIXEL_GRAY8);
        // The frame stamp appears in the moving pattern only, so no other scene decodes.
        EXPECT_FALSE(DecodeStamp(c.Line(0, 0), c.stride[0], 640, 480, nullptr, nullptr)) << scene;
    }
    uint8_t luma[64 * 2] = {};
    // Too narrow (35), no luma at all, and a stride of 10 shorter than a 64-pixel line: each is
    // refused.
    EXPECT_FALSE(DecodeStamp(luma, 64, 35, 2, nullptr, nullptr));
    EXPECT_FALSE(DecodeStamp(nullptr, 64, 64, 2, nullptr, nullptr));
    EXPECT_FALSE(DecodeStamp(luma, 10, 64, 2, nullptr, nullptr));
}

// The pattern moves every field: two fields of a frame differ, and so do
// successive frames, outside the stamp.
TEST(Render, MovingPatternMovesEveryField) {
    Picture p;
    p.scene = kSceneMovingPattern;
    p.fieldCount = 1;
    p.frameNumber = 7;
    std::vector<std::vector<uint8_t>> fields;
    // Phases 14 to 19 step through frames 7, 7, 8, 8, 9, 9 with fields 0 and 1 alternating, so
    // each step is one field later than the one before.
    for (uint32_t phase = 14; phase < 20; ++phase) {
        p.frameNumber = phase / 2;
        p.field = int32_t(phase & 1);
        Capture c = Grab(p, ZTV_PIXEL_GRAY8);
        // Below the text, where only the bar and the band are.
        fields.emplace_back(c.Line(0, 100), c.Line(0, 100) + c.stride[0] * 100);
    }
    for (size_t i = 1; i < fields.size(); ++i)
        EXPECT_NE(fields[i], fields[i - 1]) << i;

    // In a frame, the even and odd lines are of different fields.
    p.fieldCount = 2;
    p.field = 0;
    Capture frame = Grab(p, ZTV_PIXEL_GRAY8);
    EXPECT_NE(memcmp(frame.Line(0, 300), frame.Line(0, 301), 640), 0);
    EXPECT_EQ(memcmp(frame.Line(0, 300), frame.Line(0, 302), 640), 0);
}

// The burned-in text changes with the frame number and the field.
TEST(Render, DigitsFollowTheFrameNumber) {
    Picture p;
    p.scene = kSceneMovingPattern;
    auto text = [&](uint32_t frame, int32_t field) {
        p.frameNumber = frame;
        p.field = field;
        Capture c = Grab(p, ZTV_PIXEL_GRAY8);
        // The text box: lines 40-75, left part (the bar passes at the right).
        std::vector<uint8_t> box;
        for (int32_t line = 40; line < 76; ++line)
            box.insert(box.end(), c.Line(0, line) + 20, c.Line(0, line) + 500);
        return box;
    };
    // Frames 0 and 32 put the bar at the same place; 10 and 20 likewise.
    EXPECT_NE(text(0, 0), text(32, 0));
    // The same frame number, field 0 against field 1.
    EXPECT_NE(text(10, 0), text(10, 1));
}

// Each control moves the picture the documented way.
TEST(Render, ControlsChangeThePictureInTheirDirection) {
    auto yuv = [](const Controls &controls, Scene scene, int32_t x) {
        Picture p;
        p.scene = scene;
        p.controls = controls;
        p.height = 1;
        p.top = 200;
        Capture c = Grab(p, ZTV_PIXEL_YUV422P);
        // Pixel pairs inside a bar share their chroma, so these are exact.
        return YuvAt(c, ZTV_PIXEL_YUV422P, 0, x);
    };
    // Middle of bar `bar` on the top line, in RGB24.
    auto rgb = [](const Controls &controls, int32_t bar) {
        Picture p;
        p.controls = controls;
        p.height = 1;
        Capture c = Grab(p, ZTV_PIXEL_RGB24);
        return RgbAt(c, ZTV_PIXEL_RGB24, 0, bar * 80 + 40);
    };
    Controls unity;
    const int32_t red = 5 * 80 + 40, white = 40, grey = 300; // grey: an even cell, Y 119
    YuvPixel redBase = yuv(unity, kSceneColourBars, red);
    YuvPixel greyBase = yuv(unity, kSceneRampChecker, grey);
    {
        Controls c;
        c.brightness = 40;
        // Brightness adds to Y; at -128 the grey's 119 cannot go below 0.
        EXPECT_EQ(yuv(c, kSceneRampChecker, grey).y, greyBase.y + 40);
        c.brightness = -128;
        EXPECT_EQ(yuv(c, kSceneRampChecker, grey).y, std::max(0, greyBase.y - 128));
    }
    {
        Controls c;
        c.contrast = 0;
        // Contrast 0 leaves no luma at all; 432 doubles it, limited to 255.
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(yuv(c, kSceneColourBars, k * 80 + 40).y, 0);
        c.contrast = 432;
        EXPECT_EQ(yuv(c, kSceneRampChecker, 100).y,
                  std::min(255, 2 * yuv(unity, kSceneRampChecker, 100).y));
    }
    {
        // No saturation, or chroma killed: every bar grey, whatever the hue.
        Controls noSaturation, killed, noSaturationTurned;
        noSaturation.saturationU = noSaturation.saturationV = 0;
        killed.chromaControl = kChromaKill;
        killed.hue = 50;
        noSaturationTurned = noSaturation;
        noSaturationTurned.hue = 50;
        noSaturationTurned.brightness = 9;
        // Each way must give equal R, G and B for every bar, even with a hue turn or a brightness
        // offset set as well.
        for (const Controls &c : {noSaturation, killed, noSaturationTurned})
            for (int bar = 0; bar < 8; ++bar) {
                Rgb got = rgb(c, bar);
                EXPECT_TRUE(got.r == got.g && got.g == got.b)
                    << "bar " << bar << ": " << got.r << " " << got.g << " " << got.b;
            }
    }
    {
        Controls c;
        c.saturationU = 127; // half of unity: U - 128 halves, V stays
        YuvPixel got = yuv(c, kSceneColourBars, red);
        // Y and V are unchanged.
        EXPECT_NEAR(got.u - 128, (redBase.u - 128) / 2.0, 1);
        EXPECT_EQ(got.v, redBase.v);
        EXPECT_EQ(got.y, redBase.y);
    }
    {
        // A quarter turn takes (U - 128, V - 128) to (V - 128, -(U - 128)).
        Controls c;
        c.hue = -128; // +90 degrees
        YuvPixel got = yuv(c, kSceneColourBars, red);
        EXPECT_EQ(got.y, redBase.y);
        EXPECT_NEAR(got.u - 128, -(redBase.v - 128), 1);
        EXPECT_NEAR(got.v - 128, redBase.u - 128, 1);
        Rgb turned = rgb(c, 5);
        // The turned red bar must have lost most of its red.
        EXPECT_LT(turned.r, 200); // no longer red
    }
    {
        Controls c;
        c.videoLevel = 51; // half the signal
        YuvPixel w = yuv(c, kSceneColourBars, white);
        // White's Y of 255 halves to about 128.
        EXPECT_NEAR(w.y, 128, 1);
        YuvPixel r = yuv(c, kSceneColourBars, red);
        EXPECT_NEAR(r.y, redBase.y / 2.0, 1);
        EXPECT_NEAR(r.v - 128, (redBase.v - 128) / 2.0, 1);
    }
    {
        Controls c;
        c.lumaControl = kLumaInvert;
        // Inversion maps Y to 255 - Y, so white becomes 0.
        EXPECT_EQ(yuv(c, kSceneColourBars, red).y, 255 - redBase.y);
        EXPECT_EQ(yuv(c, kSceneColourBars, white).y, 0);
    }
    {
        Controls c;
        c.chromaControl = kChromaSwapUV;
        YuvPixel got = yuv(c, kSceneColourBars, red);
        EXPECT_EQ(got.u, redBase.v);
        EXPECT_EQ(got.v, redBase.u);
    }
    {
        // The filter softens the white-yellow edge and leaves flat areas.
        Controls c;
        c.lumaControl = kLumaLowPass;
        int yellow = yuv(unity, kSceneColourBars, 100).y;
        // The weights are 1, 2, 1 over the pixel and its neighbours, rounded: x 79 sees white,
        // white, yellow; x 80 sees white, yellow, yellow.
        EXPECT_EQ(yuv(c, kSceneColourBars, 79).y, (255 * 3 + yellow + 2) / 4);
        EXPECT_EQ(yuv(c, kSceneColourBars, 80).y, (255 + yellow * 3 + 2) / 4);
        EXPECT_EQ(yuv(c, kSceneColourBars, 40).y, 255);
        // The first pixel of the line is white, and it stays 255.
        EXPECT_EQ(yuv(c, kSceneColourBars, 0).y, 255);
    }
}

// Every format, window edge and control setting stays inside its lines.
TEST(Render, WritesOnlyTheWindowsLines) {
    // Every control at or near an end of its range, as the harshest input for staying inside the
    // lines.
    Controls changed;
    changed.brightness = 127;
    changed.contrast = 511;
    changed.saturationU = 511;
    changed.saturationV = 511;
    changed.hue = -77;
    changed.videoLevel = 255;
    changed.lumaControl = kLumaInvert | kLumaLowPass;
    changed.chromaControl = kChromaSwapUV;
    for (uint16_t type : kAllTypes)
        for (Scene scene : {kSceneColourBars, kSceneMovingPattern, kSceneRampChecker, kSceneFlat})
            for (bool controls : {false, true}) {
                // A 77 x 61 picture with a one-pixel window at its last column and the largest
                // frame number, then the full width in one field with no pad between lines.
                Picture p;
                p.scene = scene;
                p.pictureWidth = 77;
                p.pictureHeight = 61;
                p.left = 76;
                p.width = 1;
                p.top = 0;
                p.height = 61;
                p.frameNumber = 0xFFFFFFFFu;
                p.field = 1;
                if (controls) p.controls = changed;
                EXPECT_TRUE(Grab(p, type).rendered);
                p.left = 0;
                p.width = 77;
                p.fieldCount = 1;
                EXPECT_TRUE(Grab(p, type, 0).rendered);
            }
}

// Each case breaks one rule of the default picture; left 1 or top 1 with the default 640 x 480
// window puts it past the picture's edge.
TEST(Render, RefusesBadPicturesWritingNothing) {
    struct Case {
        const char *what;
        void (*change)(Picture &);
    } cases[] = {
        {"negative width", [](Picture &p) { p.width = -4; }},
        {"zero height", [](Picture &p) { p.height = 0; }},
        {"negative left", [](Picture &p) { p.left = -1; }},
        {"window past the right", [](Picture &p) { p.left = 1; }},
        {"window past the bottom", [](Picture &p) { p.top = 1; }},
        {"huge left", [](Picture &p) { p.left = INT32_MAX; }},
        {"huge top", [](Picture &p) { p.top = INT32_MAX; }},
        {"huge picture", [](Picture &p) { p.pictureWidth = p.width = 40000; }},
        {"negative picture", [](Picture &p) { p.pictureHeight = -480; }},
        {"field count 0", [](Picture &p) { p.fieldCount = 0; }},
        {"field count 3", [](Picture &p) { p.fieldCount = 3; }},
        {"field 2", [](Picture &p) { p.field = 2; }},
        {"field -1", [](Picture &p) { p.field = -1; }},
        {"unknown scene", [](Picture &p) { p.scene = Scene(9); }},
    };
    for (const Case &k : cases)
        for (uint16_t type : {ZTV_PIXEL_RGB24, ZTV_PIXEL_YUV422P}) {
            Picture p;
            k.change(p);
            // The buffers are sized for a valid 640 x 480 window, so a refusal cannot come from
            // buffers too small for the picture.
            Picture sized; // buffers for the valid default window
            Capture c;
            c.planes = PlaneCount(type);
            Plane planes[3];
            std::vector<uint8_t> memory[3];
            for (int i = 0; i < c.planes; ++i) {
                size_t bytes = LineBytes(type, sized.width, i);
                memory[i].assign(bytes * 480, kCanary);
                planes[i] = Plane{memory[i].data(), bytes};
            }
            // Render must return false and leave every canary byte as it was.
            EXPECT_FALSE(Render(p, type, planes, c.planes, &g_scratch)) << k.what;
            for (int i = 0; i < c.planes; ++i)
                EXPECT_TRUE(std::all_of(memory[i].begin(), memory[i].end(), [](uint8_t b) {
                    return b == kCanary;
                })) << k.what;
        }

    // Bad planes and pixel types.
    std::vector<uint8_t> memory(640 * 4 * 480, kCanary);
    Picture p;
    Plane good{memory.data(), 640 * 4};
    Plane three[3] = {good, good, good};
    // Unknown type, three planes for a one-plane type, no plane array at all, and one plane for
    // the three that YUV422P needs.
    EXPECT_FALSE(Render(p, 0x1234, &good, 1, &g_scratch));
    EXPECT_FALSE(Render(p, ZTV_PIXEL_RGB32, &good, 3, &g_scratch));
    EXPECT_FALSE(Render(p, ZTV_PIXEL_RGB32, nullptr, 1, &g_scratch));
    EXPECT_FALSE(Render(p, ZTV_PIXEL_YUV422P, three, 1, &g_scratch));
    Plane null{nullptr, 640 * 4};
    EXPECT_FALSE(Render(p, ZTV_PIXEL_RGB32, &null, 1, &g_scratch));
    // A stride one byte short of a 640-pixel RGB32 line, and one so large that stepping a line
    // would run past any buffer.
    Plane shortStride{memory.data(), 640 * 4 - 1};
    EXPECT_FALSE(Render(p, ZTV_PIXEL_RGB32, &shortStride, 1, &g_scratch));
    Plane hugeStride{memory.data(), SIZE_MAX / 2};
    EXPECT_FALSE(Render(p, ZTV_PIXEL_RGB32, &hugeStride, 1, &g_scratch));
    Plane threeNull[3] = {good, null, good};
    EXPECT_FALSE(Render(p, ZTV_PIXEL_YUV422P, threeNull, 3, &g_scratch));
    // A null scratch is refused too; after all of these the buffer must still hold only kCanary.
    EXPECT_FALSE(Render(p, ZTV_PIXEL_RGB32, &good, 1, nullptr)) << "no scratch";
    EXPECT_TRUE(std::all_of(memory.begin(), memory.end(), [](uint8_t b) { return b == kCanary; }));
}

} // namespace
