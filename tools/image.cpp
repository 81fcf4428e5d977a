// Pixel type conversions for the capture tool's files.
#include "image.h"

#include <string.h>

#include "ztv2_protocol.h"

namespace ztvgrab {
namespace {

// Saturates to 0..255 for the YUV conversion, whose sums can fall outside a byte.
uint8_t Clamp(int32_t value) {
    if (value < 0) return 0;
    if (value > 255) return 255;
    return static_cast<uint8_t>(value);
}

// Full-range BT.601 in 16.16 fixed point, rounded to nearest.
void YuvToRgb(int32_t y, int32_t u, int32_t v, uint8_t *rgb) {
    const int32_t cu = u - 128;
    const int32_t cv = v - 128;
    // The added 32768 is half of 65536, so the shift by 16 rounds to nearest. Y, U and V all at
    // 128 give grey (128,128,128), since both chroma terms are 0.
    const int32_t base = y * 65536 + 32768;
    // 91881/65536 is about 1.402, the V-to-red factor, and 116130 is the U-to-blue factor of about
    // 1.772.
    rgb[0] = Clamp((base + 91881 * cv) >> 16);
    rgb[1] = Clamp((base - 22554 * cu - 46802 * cv) >> 16);
    rgb[2] = Clamp((base + 116130 * cu) >> 16);
}

// Copies the top bits into the freed low bits so the full range maps onto 0..255: 31 gives 248|7 =
// 255, and 0 stays 0. Widen6 does the same, 63 giving 252|3 = 255.
uint8_t Widen5(uint32_t c) { return static_cast<uint8_t>((c << 3) | (c >> 2)); }
uint8_t Widen6(uint32_t c) { return static_cast<uint8_t>((c << 2) | (c >> 4)); }

// frame->data points to the first of three plane records, linked through next. All three must have
// pixels and the frame's height. Y has the frame's width, and U and V each have half of it rounded
// up: width 719 gives 360.
bool PlanarRecords(const FrameRecord *frame, const FrameRecord **planes) {
    if (frame->planeCount != 3 || frame->data == nullptr) return false;
    planes[0] = static_cast<const FrameRecord *>(frame->data);
    planes[1] = planes[0]->next;
    planes[2] = planes[1] != nullptr ? planes[1]->next : nullptr;
    for (int i = 0; i < 3; ++i) {
        if (planes[i] == nullptr || planes[i]->pixels == nullptr ||
            planes[i]->height != frame->height)
            return false;
    }
    return planes[0]->width == frame->width && planes[1]->width == (frame->width + 1) / 2 &&
           planes[2]->width == planes[1]->width;
}

// Bytes a pixel takes in a line of the first (or only) plane; 0 for a code
// that is not a pixel type.
size_t BytesPerPixel(uint16_t pixelType) {
    switch (pixelType) {
#define IMAGE_BYTES_(NAME, name, code, bytes, planes)                                              \
    case code:                                                                                     \
        return bytes;
        ZTV_PIXEL_FORMATS(IMAGE_BYTES_)
#undef IMAGE_BYTES_
    }
    return 0;
}

} // namespace

int ImageChannels(uint16_t pixelType) {
    if (BytesPerPixel(pixelType) == 0) return 0;
    // Grey gives one channel, and every other known type converts to three-channel RGB.
    return pixelType == ZTV_PIXEL_GRAY8 ? 1 : 3;
}

bool ConvertFrame(const FrameRecord *frame, Image *image) {
    const int32_t width = frame->width;
    const int32_t height = frame->height;
    const int channels = ImageChannels(frame->pixelType);
    // The image must already have the frame's size and channel count. Its bytes are never
    // reallocated here.
    if (channels == 0 || image->channels != channels || image->width != width ||
        image->height != height)
        return false;
    const FrameRecord *planes[3] = {};
    if (frame->pixelType == ZTV_PIXEL_YUV422P) {
        if (!PlanarRecords(frame, planes)) return false;
    } else if (frame->pixels == nullptr) {
        return false;
    }
    // Packed lines are assumed to have no padding: each starts width times the pixel size after
    // the previous one. Planar frames use the per-plane widths instead.
    const size_t lineBytes = size_t(width) * BytesPerPixel(frame->pixelType);
    for (int32_t line = 0; line < height; ++line) {
        uint8_t *out = image->bytes + size_t(line) * size_t(width) * size_t(channels);
        const uint8_t *in = static_cast<const uint8_t *>(frame->pixels) + size_t(line) * lineBytes;
        switch (frame->pixelType) {
        case ZTV_PIXEL_GRAY8:
            memcpy(out, in, size_t(width));
            break;
        case ZTV_PIXEL_RGB24:
        case ZTV_PIXEL_RGB32: {
            const size_t step = BytesPerPixel(frame->pixelType);
            for (int32_t x = 0; x < width; ++x, in += step, out += 3) {
                // The bytes are read in reverse order into RGB. For RGB32 the step of 4 skips each
                // pixel's fourth byte.
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
            break;
        }
        case ZTV_PIXEL_RGB565:
        case ZTV_PIXEL_RGB555: {
            const bool six = frame->pixelType == ZTV_PIXEL_RGB565;
            for (int32_t x = 0; x < width; ++x, in += 2, out += 3) {
                // A little-endian 16-bit pixel. RGB565 holds red in bits 11-15, green in 5-10 and
                // blue in 0-4. RGB555 holds red in 10-14 and green in 5-9.
                const uint32_t p = uint32_t(in[0]) | (uint32_t(in[1]) << 8);
                out[0] = Widen5(six ? p >> 11 : (p >> 10) & 0x1F);
                out[1] = six ? Widen6((p >> 5) & 0x3F) : Widen5((p >> 5) & 0x1F);
                out[2] = Widen5(p & 0x1F);
            }
            break;
        }
        case ZTV_PIXEL_YUV422:
            // Y0 U Y1 V per pair; an odd last pixel has Y and U only, and
            // borrows the V of the pair before it (grey when there is none).
            for (int32_t x = 0; x < width; x += 2) {
                // With width 5, pairs start at 0 and 2. The last pixel at 4 takes the V of the
                // pair at 2 through pair[-1]. With width 1 there is no earlier pair, so V is 128.
                const uint8_t *pair = in + size_t(x) * 2;
                const bool whole = x + 1 < width;
                const int32_t v = whole ? pair[3] : (x > 0 ? pair[-1] : 128);
                YuvToRgb(pair[0], pair[1], v, out + size_t(x) * 3);
                if (whole) YuvToRgb(pair[2], pair[1], v, out + size_t(x + 1) * 3);
            }
            break;
        case ZTV_PIXEL_YUV422P: {
            const size_t chromaWidth = size_t(planes[1]->width);
            const uint8_t *y =
                static_cast<const uint8_t *>(planes[0]->pixels) + size_t(line) * size_t(width);
            const uint8_t *u =
                static_cast<const uint8_t *>(planes[1]->pixels) + size_t(line) * chromaWidth;
            const uint8_t *v =
                static_cast<const uint8_t *>(planes[2]->pixels) + size_t(line) * chromaWidth;
            // Each chroma sample serves two neighbouring pixels, hence the index x/2.
            for (int32_t x = 0; x < width; ++x)
                YuvToRgb(y[x], u[x / 2], v[x / 2], out + size_t(x) * 3);
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

// A negative width or height counts as 0. Planar frames give one piece per plane, straight from
// plane memory: 720x576 gives 414720 bytes of Y and 207360 each of U and V. Packed frames give one
// piece of width*height*bytes per pixel, and 0 means unreadable.
int RawPieces(const FrameRecord *frame, Piece pieces[3]) {
    const size_t width = size_t(frame->width > 0 ? frame->width : 0);
    const size_t height = size_t(frame->height > 0 ? frame->height : 0);
    if (frame->pixelType == ZTV_PIXEL_YUV422P) {
        const FrameRecord *planes[3] = {};
        if (!PlanarRecords(frame, planes)) return 0;
        for (int i = 0; i < 3; ++i) {
            pieces[i].bytes = static_cast<const uint8_t *>(planes[i]->pixels);
            pieces[i].size = size_t(planes[i]->width) * height;
        }
        return 3;
    }
    if (ImageChannels(frame->pixelType) == 0 || frame->pixels == nullptr) return 0;
    pieces[0].bytes = static_cast<const uint8_t *>(frame->pixels);
    pieces[0].size = width * height * BytesPerPixel(frame->pixelType);
    return 1;
}

size_t RawBytes(const FrameRecord *frame) {
    Piece pieces[3];
    size_t bytes = 0;
    for (int i = 0, n = RawPieces(frame, pieces); i < n; ++i)
        bytes += pieces[i].size;
    return bytes;
}

// out must hold at least RawBytes(frame) bytes. The pieces go in plane order, back to back.
void CopyRaw(const FrameRecord *frame, uint8_t *out) {
    Piece pieces[3];
    for (int i = 0, n = RawPieces(frame, pieces); i < n; ++i) {
        memcpy(out, pieces[i].bytes, pieces[i].size);
        out += pieces[i].size;
    }
}

// Finds the smallest c with c*c at least count, and the rows rounded up: 10 gives 4 columns and 3
// rows. A count of 0 gives 1 column and 0 rows.
void SheetGrid(int count, int *columns, int *rows) {
    int c = 1;
    while (c * c < count)
        ++c;
    *columns = c;
    *rows = count > 0 ? (count + c - 1) / c : 0;
}

// Tiles run row by row: with 4 columns, index 5 lands in row 1, column 1. The tile's channel count
// must match the sheet's, and index must be below columns*rows.
void PlaceTile(const Image &tile, int index, int columns, Image *sheet) {
    const size_t tileLine = size_t(tile.width) * size_t(tile.channels);
    const size_t sheetLine = size_t(sheet->width) * size_t(sheet->channels);
    const size_t x0 = size_t(index % columns) * tileLine;
    const size_t y0 = size_t(index / columns) * size_t(tile.height);
    for (int32_t line = 0; line < tile.height; ++line)
        memcpy(sheet->bytes + (y0 + size_t(line)) * sheetLine + x0,
               tile.bytes + size_t(line) * tileLine, tileLine);
}

} // namespace ztvgrab
