// The picture controls of a rendering, folded into tables: gains and
// offsets of Y, U and V, the luma filter and inversion, chroma kill and swap.
#pragma once

#include <stdint.h>

#include "render.h"

namespace ztv::render {

struct ControlTables {
    bool identity;
    bool lowPass, invert, kill, swap;
    uint8_t y[256];
    int32_t uu[256], uv[256], vu[256], vv[256]; // 16 fractional bits
};

// The tables of a set of controls; each thread keeps those of the last
// controls it rendered with.
const ControlTables &ControlsFor(const Controls &c);

// Applies the controls to n + 2 pixels (one margin pixel each side, used by
// the luma filter); the result is in y[1..n], u[1..n], v[1..n]. `chroma` is
// false for a grey format, whose U and V are not delivered.
void ApplyControls(const ControlTables &t, bool chroma, uint8_t *y, uint8_t *u, uint8_t *v,
                   int32_t n);

} // namespace ztv::render
