// Picture controls, folded into tables for one render.
#include "render_controls.h"

#include <math.h>
#include <string.h>

namespace ztv::render {

namespace {

constexpr double kPi = 3.14159265358979323846;

inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

constexpr int32_t kChromaBias = (2048 << 16) + (1 << 15);

inline int32_t ClampInt(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

inline bool SameControls(const Controls &a, const Controls &b) {
    return a.brightness == b.brightness && a.contrast == b.contrast &&
           a.saturationU == b.saturationU && a.saturationV == b.saturationV && a.hue == b.hue &&
           a.videoLevel == b.videoLevel && a.lumaControl == b.lumaControl &&
           a.chromaControl == b.chromaControl;
}

// Rounds half away from zero, as lround does, inline: the tables are built
// for every render. Arguments are well inside the int32_t range.
inline int32_t Round(double x) { return int32_t(x < 0 ? x - 0.5 : x + 0.5); }

void BuildControls(const Controls &c, ControlTables *t) {
    Controls unity;
    t->identity = SameControls(c, unity);
    t->lowPass = (c.lumaControl & kLumaLowPass) != 0;
    t->invert = (c.lumaControl & kLumaInvert) != 0;
    t->kill = (c.chromaControl & kChromaKill) != 0;
    t->swap = (c.chromaControl & kChromaSwapUV) != 0;
    if (t->identity) return;
    // Out-of-range counts are held to their ranges rather than refused: the
    // picture stays defined whatever the board passes.
    double level = ClampInt(c.videoLevel, 1, 255) / 102.0;
    double lumaGain = level * (ClampInt(c.contrast, 0, 511) / 216.0);
    double brightness = ClampInt(c.brightness, -128, 127);
    double gainU = level * (ClampInt(c.saturationU, 0, 511) / 254.0);
    double gainV = level * (ClampInt(c.saturationV, 0, 511) / 180.0);
    double angle = ClampInt(c.hue, -128, 127) * -90.0 / 128.0 * (kPi / 180.0);
    double cs = cos(angle), sn = sin(angle);
    for (int i = 0; i < 256; ++i) {
        t->y[i] = uint8_t(Clamp255(Round(i * lumaGain + brightness)));
        double d = (i - 128) * 65536.0;
        t->uu[i] = Round(d * gainU * cs);
        t->uv[i] = Round(-d * gainV * sn);
        t->vu[i] = Round(d * gainU * sn);
        t->vv[i] = Round(d * gainV * cs);
    }
}

} // namespace

// Controls seldom change from one capture to the next: each thread keeps the
// tables of the last controls it rendered with.
const ControlTables &ControlsFor(const Controls &c) {
    struct Cache {
        bool valid;
        Controls key;
        ControlTables tables;
    };
    thread_local Cache cache = {};
    if (!cache.valid || !SameControls(cache.key, c)) {
        BuildControls(c, &cache.tables);
        cache.key = c;
        cache.valid = true;
    }
    return cache.tables;
}

// Applies the controls to n + 2 pixels (one margin pixel each side, used by
// the luma filter); the result is in y[1..n], u[1..n], v[1..n].
void ApplyControls(const ControlTables &t, bool chroma, uint8_t *y, uint8_t *u, uint8_t *v,
                   int32_t n) {
    if (t.identity) return;
    // Gain and offset by table, then the filter and the inversion in one pass;
    // inverting 0-255 is an exclusive or with 255.
    const uint8_t mask = t.invert ? 255 : 0;
    if (t.lowPass) {
        int a = t.y[y[0]], b = t.y[y[1]];
        for (int32_t j = 1; j <= n; ++j) {
            int c = t.y[y[j + 1]];
            y[j] = uint8_t(((a + 2 * b + c + 2) >> 2) ^ mask);
            a = b;
            b = c;
        }
    } else {
        for (int32_t j = 1; j <= n; ++j)
            y[j] = uint8_t(t.y[y[j]] ^ mask);
    }
    if (!chroma) return; // a grey format: U and V are not delivered
    if (t.kill) {
        memset(u + 1, 128, size_t(n));
        memset(v + 1, 128, size_t(n));
        return;
    }
    // Scenes are runs of one colour: the chroma of a run is worked out once.
    int lastU = -1, lastV = -1;
    uint8_t newU = 128, newV = 128;
    for (int32_t j = 1; j <= n; ++j) {
        int uo = u[j], vo = v[j];
        if (uo != lastU || vo != lastV) {
            lastU = uo;
            lastV = vo;
            newU = uint8_t(Clamp255(((t.uu[uo] + t.uv[vo] + kChromaBias) >> 16) - 2048 + 128));
            newV = uint8_t(Clamp255(((t.vu[uo] + t.vv[vo] + kChromaBias) >> 16) - 2048 + 128));
        }
        u[j] = newU;
        v[j] = newV;
    }
    if (t.swap)
        for (int32_t j = 1; j <= n; ++j) {
            uint8_t s = u[j];
            u[j] = v[j];
            v[j] = s;
        }
}

} // namespace ztv::render
