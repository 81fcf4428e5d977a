// Test scenes of the virtual board's camera inputs, rendered into the pixel
// formats the board delivers. Platform-neutral and free of board state: the
// board model decides what to render and where the bytes go.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace ztv::render {

// Scenes are defined on the scaled picture (pictureWidth x pictureHeight, W x
// H below) in full-range YUV, so that they scale with the X/Y resolution:
//   colour bars   bar k (0-7) covers x in [k * W / 8, (k + 1) * W / 8), every
//                 line. Its YUV values are the 8-bit values near the exact
//                 ones that convert back closest to 0 and 255 components:
//                 exact, except red and blue within 1 (their V or U lies half
//                 a step outside the 8-bit range).
//   moving        a dark blue picture (RGB 0, 0, 128) with
//                 - "FRAME n FIELD f" in white 5 x 7 glyphs on a black box at
//                   x = W / 32, y = H / 16 + H / 48, glyph pixels of
//                   min(W / 160, H / 120) pixels (at least 1): 4 at 640 x 480;
//                   the box is 9 glyph pixels high;
//                 - below the box and a gap of H / 48 lines, the moving part:
//                   a white vertical bar W / 16 wide whose left edge is at
//                   (phase x (W / 64)) mod W, wrapping round at the right,
//                   over an orange band H / 16 lines high moving down by
//                   H / 96 lines a field, wrapping round;
//                 - at the top, the stamp: lines [0, max(2, H / 16)) are 36
//                   cells across the whole width, cell k covering x in
//                   [k * W / 36, (k + 1) * W / 36), each white (Y 255) for 1 or
//                   black (Y 0) for 0: cell 0 is 1, cell 1 is 0, cells 2-33 the
//                   frame number, most significant bit first, cell 34 the
//                   field, and cell 35 makes the ones in cells 2-35 odd.
//                   DecodeStamp reads it back.
//                 The phase of a line is 2 x frameNumber + its field (the
//                 line's parity in a frame, the captured field in a one-field
//                 capture), so the two fields of a frame differ; a frame that
//                 starts on field 1 takes its even lines from the next frame.
//                 The digits and the stamp show the frame number and the
//                 capture's first field.
//   ramp checker  Y = x * 255 / (W - 1) with chroma neutral; in the odd cells
//                 of a 16 x 12 checkerboard (cell (x * 16 / W, y * 12 / H)) the
//                 ramp is offset by half the range: Y = (ramp + 128) mod 256.
//   flat          Y 0, U = V = 128.
//
// Picture controls apply to Y, U and V in this order, in real arithmetic:
//   1. video level: Y, U - 128 and V - 128 multiplied by level / 102;
//   2. contrast: Y multiplied by contrast / 216 (around black, so contrast 0
//      gives a black picture);
//   3. brightness: added to Y as a count of the 0-255 scale;
//   4. saturation: U - 128 multiplied by u / 254, V - 128 by v / 180;
//   5. hue: (U - 128, V - 128) rotated by hue x -90 / 128 degrees;
//   Y, U and V are then rounded and clamped to 0-255, then
//   6. luma control: low pass (1-2-1 along the line, at the picture's edge the
//      edge pixel repeated), then invert;
//   7. chroma control: kill (U = V = 128), then swap U and V.
// Counts outside their ranges are held to the nearest end of the range.
//
// Pixel formats follow the layouts of ztv2_nt.h. RGB comes from YUV by the
// BT.601 full-range inverse, rounded and clamped; 5- and 6-bit components are
// the top bits. The U and V of a YUV 4:2:2 pair are the rounded mean of the
// two pixels'; an odd last pixel keeps its own.

// The scene on each camera input of a board.
enum Scene : int32_t {
    kSceneColourBars = 0,    // eight vertical bars: white, yellow, cyan, green,
                             // magenta, red, blue, black (100 % amplitude)
    kSceneMovingPattern = 1, // a moving pattern with the frame number and
                             // field burned in as digits and as a bit strip
    kSceneRampChecker = 2,   // a horizontal grey ramp with a checkerboard
    kSceneFlat = 3,          // no camera: a flat black picture
};

// Bits of the luma and chroma control words.
constexpr uint16_t kLumaInvert = 0x0001;   // negative picture: Y becomes 255 - Y
constexpr uint16_t kLumaLowPass = 0x0002;  // horizontal 1-2-1 smoothing of Y
constexpr uint16_t kChromaKill = 0x0001;   // U = V = 128: a grey picture
constexpr uint16_t kChromaSwapUV = 0x0002; // U and V exchanged

// Picture controls in the driver's counts. Defaults are unity.
struct Controls {
    int32_t brightness = 0;     // -128..127, added to luma
    int32_t contrast = 216;     // 0..511, luma gain contrast / 216
    int32_t saturationU = 254;  // 0..511, U gain u / 254
    int32_t saturationV = 180;  // 0..511, V gain v / 180
    int32_t hue = 0;            // -128..127, chroma rotated by hue x -90 / 128 degrees
    int32_t videoLevel = 102;   // 1..255, gain of the whole signal level / 102
    uint16_t lumaControl = 0;   // kLuma* bits
    uint16_t chromaControl = 0; // kChroma* bits
};

// What to render: the window of one capture of a scene.
struct Picture {
    Scene scene = kSceneColourBars;
    int32_t pictureWidth = 640;  // the scaled picture (X resolution)
    int32_t pictureHeight = 480; // lines of a whole frame (Y resolution)
    int32_t left = 0, top = 0;   // window inside the picture, in frame lines
    int32_t width = 640, height = 480;
    int32_t fieldCount = 2;   // 2: a frame; 1: one field, every other line
    int32_t field = 0;        // first field of the capture, 0 or 1
    uint32_t frameNumber = 0; // burned into the moving pattern
    Controls controls;
};

// The largest picture, window and frame size, in pixels and in lines.
constexpr int32_t kMaxSize = 32767;

// Working memory of a rendering: the YUV of one line, with a margin pixel on
// each side for the luma filter. Some 100 KB, too much for the stack of the
// thread that renders (an application's thread, inside its driver call), so
// the caller keeps one, made once, for one rendering at a time.
struct Scratch {
    uint8_t y[kMaxSize + 2], u[kMaxSize + 2], v[kMaxSize + 2];
};

// One plane of destination memory in the board's own address space.
struct Plane {
    uint8_t *bytes;
    size_t stride; // bytes from one line to the next
};

// Lines delivered for a picture: height for a frame, (height + 1) / 2 for one
// field.
int32_t DeliveredLines(const Picture &picture);

// Bytes of one delivered line of plane `plane` (0, or 0-2 for YUV422P) for a
// pixel type and a width; 0 for a code that is not a pixel type, a plane it
// has not, or a width outside 1..32767.
size_t LineBytes(uint16_t pixelType, int32_t width, int plane);

// Number of planes of a pixel type: 1, or 3 for YUV422P; 0 for a code that is
// not a pixel type.
int PlaneCount(uint16_t pixelType);

// Renders width x DeliveredLines pixels of the picture in the pixel type into
// the planes. Returns false, writing nothing, for an unknown pixel type, a
// wrong plane count or a window outside the picture.
//
// With fieldCount 2 delivered line i is picture line top + i; with fieldCount
// 1 it is top + 2 i + field, except that a line past the window (the last one
// of an odd window height on field 1) repeats the window's last line. Also
// refused: sizes outside 1..kMaxSize, an unknown scene, a field other than 0
// or 1, a null plane or scratch, or a stride shorter than LineBytes.
bool Render(const Picture &picture, uint16_t pixelType, const Plane *planes, int planeCount,
            Scratch *scratch);

// Reads the moving pattern's stamp from the luma (GRAY8 or the Y plane) of a
// whole-picture frame capture at default controls, width x lines pixels.
// False when the picture carries no valid stamp.
bool DecodeStamp(const uint8_t *luma, size_t stride, int32_t width, int32_t lines,
                 uint32_t *frameNumber, int32_t *field);

} // namespace ztv::render
