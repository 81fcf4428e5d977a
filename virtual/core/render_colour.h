// Colour of the virtual board's pictures: BT.601 full-range YUV to RGB
// tables, the scenes' colours, and the conversion of a YUV line into each
// pixel format.
#pragma once

#include <stdint.h>

namespace ztv::render {

inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

struct Yuv {
    uint8_t y, u, v;
};

// ---------------------------------------------------------------------------
// YUV to RGB, BT.601 full range, rounded. R and B need one table each; G
// sums two fixed-point terms (16 fractional bits) before rounding once.

constexpr int32_t kGreenBias = (256 << 16) + (1 << 15);

struct Tables {
    int16_t rv[256];
    int16_t bu[256];
    int32_t gu[256];
    int32_t gv[256];
    Yuv bars[8];
    Yuv movingBackground, movingBand;
};

inline void ToRgb(const Tables &t, int y, int u, int v, int *r, int *g, int *b) {
    *r = Clamp255(y + t.rv[v]);
    *b = Clamp255(y + t.bu[u]);
    *g = Clamp255(y + ((t.gu[u] + t.gv[v] + kGreenBias) >> 16) - 256);
}

// The conversion tables and the scenes' colours, made once.
const Tables &GetTables();

// Converts n controlled YUV pixels into the pixel format: out[0] the line of
// the first plane, out[1] and out[2] the chroma lines of the planar format.
void ConvertLine(uint16_t pixelType, const uint8_t *y, const uint8_t *u, const uint8_t *v,
                 int32_t n, uint8_t *const out[3]);

} // namespace ztv::render
