// YUV4MPEG2 streams of captured frames. Grey stays grey (mono), the 4:2:2
// formats stay 4:2:2 (the packed one made planar), and the RGB formats become
// 4:4:4 with the board's own full-range BT.601 matrix.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "ztv2_nt.h"

namespace ztvgrab {

// The colour space tag of a pixel type: "mono", "422" or "444".
const char *Y4mColour(uint16_t pixelType);

// The stream header: size, rate (frames per second as a fraction),
// interlacing ('p' progressive, 't' top field first, 'b' bottom field first),
// square pixels and the colour space, with XCOLORRANGE=FULL, and a newline.
std::string Y4mHeader(int width, int height, uint16_t pixelType, uint32_t rateNumerator,
                      uint32_t rateDenominator, char interlacing);

// One frame: "FRAME\n" and its planes, into `out` (replaced). False for a
// record that cannot be read.
bool Y4mFrame(const FrameRecord *frame, std::vector<uint8_t> *out);

// Full-range BT.601 from R, G, B: Y, Cb, Cr rounded and clamped.
void RgbToYuv(const uint8_t *rgb, uint8_t *y, uint8_t *u, uint8_t *v);

} // namespace ztvgrab
