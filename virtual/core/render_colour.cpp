// Colour of the virtual board's pictures: the tables and the conversion into
// the pixel formats.
#include "render_colour.h"

#include <math.h>
#include <string.h>

#include "ztv2_protocol.h"

namespace ztv::render {
namespace {

// BT.601 full-range RGB to YUV, each component rounded and clamped to 0-255. White (255, 255, 255)
// gives Y 255, U 128, V 128.
Yuv FromRgb(double r, double g, double b) {
    double y = 0.299 * r + 0.587 * g + 0.114 * b;
    double u = 128.0 - 0.168736 * r - 0.331264 * g + 0.5 * b;
    double v = 128.0 + 0.5 * r - 0.418688 * g - 0.081312 * b;
    return Yuv{uint8_t(Clamp255(int(lround(y)))), uint8_t(Clamp255(int(lround(u)))),
               uint8_t(Clamp255(int(lround(v))))};
}

// The 8-bit YUV point near the exact one whose conversion back comes closest
// to the wanted RGB (exact where 8 bits allow it), so that 100 % bars give 0
// and 255 components. Red and blue cannot be exact: their V or U lies half a
// step beyond the 8-bit range; they come out within 1.
Yuv NearestYuv(const Tables &t, int r, int g, int b) {
    // FromRgb's rounded point is the centre of a 7×7×7 search cube.
    Yuv base = FromRgb(r, g, b);
    Yuv best = base;
    // Larger than any possible error or distance, so the first point in range is always taken.
    int bestError = 1 << 30, bestDistance = 1 << 30;
    // Points outside 0-255 are skipped. The error is the largest per-channel difference after
    // ToRgb, and a tie goes to the point nearest the centre. For white the centre already converts
    // back exactly, with error 0 and distance 0.
    for (int dy = -3; dy <= 3; ++dy)
        for (int du = -3; du <= 3; ++du)
            for (int dv = -3; dv <= 3; ++dv) {
                int y = base.y + dy, u = base.u + du, v = base.v + dv;
                if (y < 0 || y > 255 || u < 0 || u > 255 || v < 0 || v > 255) continue;
                int rr, gg, bb;
                ToRgb(t, y, u, v, &rr, &gg, &bb);
                int error = abs(rr - r);
                if (abs(gg - g) > error) error = abs(gg - g);
                if (abs(bb - b) > error) error = abs(bb - b);
                int distance = dy * dy + du * du + dv * dv;
                if (error < bestError || (error == bestError && distance < bestDistance)) {
                    bestError = error;
                    bestDistance = distance;
                    best = Yuv{uint8_t(y), uint8_t(u), uint8_t(v)};
                }
            }
    return best;
}

// R and B offsets are stored in whole steps. For i 255 (c 127), rv is 178 and bu is 225. G terms
// are in 16.16 fixed point. With kGreenBias added, their sum stays above zero, at worst about
// -134.4 plus 256, so the shift in ToRgb rounds.
Tables BuildTables() {
    Tables t;
    for (int i = 0; i < 256; ++i) {
        double c = i - 128;
        t.rv[i] = int16_t(lround(1.402 * c));
        t.bu[i] = int16_t(lround(1.772 * c));
        t.gu[i] = int32_t(lround(-0.344136 * c * 65536.0));
        t.gv[i] = int32_t(lround(-0.714136 * c * 65536.0));
    }
    // White, yellow, cyan, green, magenta, red, blue, black, at full level.
    static const uint8_t kBarRgb[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255},
                                          {0, 255, 0},     {255, 0, 255}, {255, 0, 0},
                                          {0, 0, 255},     {0, 0, 0}};
    // NearestYuv converts through t, so the four tables must be filled before the bars are.
    for (int k = 0; k < 8; ++k)
        t.bars[k] = NearestYuv(t, kBarRgb[k][0], kBarRgb[k][1], kBarRgb[k][2]);
    // The moving scene's colours are the plain rounded conversion, without the search.
    t.movingBackground = FromRgb(0, 0, 128);
    t.movingBand = FromRgb(255, 128, 0);
    return t;
}

} // namespace

const Tables &GetTables() {
    // A function-local static is built on the first call; C++ makes that initialisation
    // thread-safe.
    static const Tables tables = BuildTables();
    return tables;
}

void ConvertLine(uint16_t pixelType, const uint8_t *y, const uint8_t *u, const uint8_t *v,
                 int32_t n, uint8_t *const out[3]) {
    const Tables &t = GetTables();
    uint8_t *o = out[0];
    switch (pixelType) {
    // Only Y is copied; U and V are ignored.
    case ZTV_PIXEL_GRAY8:
        memcpy(o, y, size_t(n));
        return;
    case ZTV_PIXEL_RGB565:
    case ZTV_PIXEL_RGB555: {
        bool six = pixelType == ZTV_PIXEL_RGB565;
        // Scenes are runs of one colour: a run's pixel is worked out once.
        int lastY = -1, lastU = -1, lastV = -1;
        unsigned w = 0;
        for (int32_t x = 0; x < n; ++x) {
            if (y[x] != lastY || u[x] != lastU || v[x] != lastV) {
                lastY = y[x];
                lastU = u[x];
                lastV = v[x];
                int r, g, b;
                ToRgb(t, lastY, lastU, lastV, &r, &g, &b);
                // 565 keeps the top 5, 6 and 5 bits at shifts 11, 5 and 0, so white gives 0xFFFF.
                // 555 keeps 5 bits each at shifts 10, 5 and 0, leaving bit 15 zero, so white gives
                // 0x7FFF.
                w = six ? unsigned(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3))
                        : unsigned(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
            }
            // The low byte is stored first.
            o[2 * x] = uint8_t(w);
            o[2 * x + 1] = uint8_t(w >> 8);
        }
        return;
    }
    case ZTV_PIXEL_RGB24:
    case ZTV_PIXEL_RGB32: {
        int step = pixelType == ZTV_PIXEL_RGB24 ? 3 : 4;
        int lastY = -1, lastU = -1, lastV = -1;
        // r, g and b last across iterations, so a run reuses them.
        int r = 0, g = 0, b = 0;
        for (int32_t x = 0; x < n; ++x, o += step) {
            if (y[x] != lastY || u[x] != lastU || v[x] != lastV) {
                lastY = y[x];
                lastU = u[x];
                lastV = v[x];
                ToRgb(t, lastY, lastU, lastV, &r, &g, &b);
            }
            // Bytes go in the order B, G, R, with a zero fourth byte for RGB32.
            o[0] = uint8_t(b);
            o[1] = uint8_t(g);
            o[2] = uint8_t(r);
            if (step == 4) o[3] = 0;
        }
        return;
    }
    case ZTV_PIXEL_YUV422: {
        int32_t x = 0;
        // Packed as Y0 U Y1 V. The two chroma samples of a pair are averaged, rounding half up: U
        // 100 and 101 give 101.
        for (; x + 1 < n; x += 2, o += 4) {
            o[0] = y[x];
            o[1] = uint8_t((u[x] + u[x + 1] + 1) >> 1);
            o[2] = y[x + 1];
            o[3] = uint8_t((v[x] + v[x + 1] + 1) >> 1);
        }
        // An odd last pixel writes only its Y and U.
        if (x < n) {
            o[0] = y[x];
            o[1] = u[x];
        }
        return;
    }
    case ZTV_PIXEL_YUV422P: {
        // The Y plane gets n bytes, and each chroma plane gets (n + 1) / 2.
        memcpy(o, y, size_t(n));
        uint8_t *pu = out[1], *pv = out[2];
        int32_t x = 0;
        for (; x + 1 < n; x += 2) {
            *pu++ = uint8_t((u[x] + u[x + 1] + 1) >> 1);
            *pv++ = uint8_t((v[x] + v[x + 1] + 1) >> 1);
        }
        if (x < n) {
            *pu = u[x];
            *pv = v[x];
        }
        return;
    }
    default:
        // An unknown pixel type writes nothing.
        return;
    }
}

} // namespace ztv::render
