// Turning captured frames into pictures for files: every pixel type becomes
// 8-bit grey (GRAY8) or 8-bit R, G, B (all others), one line at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ztv2_nt.h"

namespace ztvgrab {

// A picture held in the tool's own memory: rows of width x channels bytes.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int channels = 0; // 1 grey, 3 R, G, B
    uint8_t *bytes = nullptr;
};

// Channels of the file picture for a pixel type: 1 for GRAY8, 3 for the other
// six types, 0 for a code that is not a pixel type.
int ImageChannels(uint16_t pixelType);

// Converts a delivered frame (its whole width x height) into `image`, which
// must be frame-sized with ImageChannels(frame->pixelType) channels. YUV goes
// to RGB with the full-range BT.601 inverse, rounded and clamped; 5- and 6-bit
// components are widened by repeating their top bits. False for a record the
// conversion cannot read (unknown type, missing planes).
bool ConvertFrame(const FrameRecord *frame, Image *image);

// The pixel memory as delivered, in the order it is written raw: one plane,
// or the Y, U and V planes of a three-plane frame. Answers the number of
// pieces, 0 for a record it cannot read.
struct Piece {
    const uint8_t *bytes = nullptr;
    size_t size = 0;
};
int RawPieces(const FrameRecord *frame, Piece pieces[3]);

// Bytes of the pixel memory as delivered, all pieces together; 0 for a record
// it cannot read.
size_t RawBytes(const FrameRecord *frame);

// Copies the delivered pixel memory into `out` (RawBytes long).
void CopyRaw(const FrameRecord *frame, uint8_t *out);

// Grid of a contact sheet of `count` tiles: as many columns as the smallest
// square that holds them, then as many rows as needed.
void SheetGrid(int count, int *columns, int *rows);

// Puts `tile` at grid position `index` (row-major) of `sheet`, whose size is
// columns x tile width by rows x tile height.
void PlaceTile(const Image &tile, int index, int columns, Image *sheet);

} // namespace ztvgrab
