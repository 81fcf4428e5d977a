// Test scenes of the virtual board's camera inputs, rendered into the pixel
// formats the board delivers. Platform-neutral and free of board state: the
// board model decides what to render and where the bytes go.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace ztv::render {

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

// One plane of destination memory in the board's own address space.
struct Plane {
    uint8_t *bytes;
    size_t stride; // bytes from one line to the next
};

// Lines delivered for a picture: height for a frame, (height + 1) / 2 for one
// field.
int32_t DeliveredLines(const Picture &picture);

// Bytes of one delivered line of plane `plane` (0, or 0-2 for YUV422P) for a
// pixel type and a width; 0 for a code that is not a pixel type.
size_t LineBytes(uint16_t pixelType, int32_t width, int plane);

// Number of planes of a pixel type: 1, or 3 for YUV422P; 0 for a code that is
// not a pixel type.
int PlaneCount(uint16_t pixelType);

// Renders width x DeliveredLines pixels of the picture in the pixel type into
// the planes. Returns false, writing nothing, for an unknown pixel type, a
// wrong plane count or a window outside the picture.
bool Render(const Picture &picture, uint16_t pixelType, const Plane *planes, int planeCount);

} // namespace ztv::render
