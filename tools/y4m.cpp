// YUV4MPEG2 frames from the board's pixel types.
#include "y4m.h"

#include <stdio.h>
#include <string.h>

#include "image.h"

namespace ztvgrab {

namespace {

// Keeps fixed-point results in 0..255 before they are stored as a byte.
uint8_t Clamp(int32_t value) { return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value); }

// Starts every frame in the stream. Its terminating NUL is not written.
const char kFrameTag[] = "FRAME\n";

} // namespace

// GRAY8 gives "mono", and both 4:2:2 types give "422". Every other type becomes "444", since
// Y4mFrame converts those through RGB into full-size planes.
const char *Y4mColour(uint16_t pixelType) {
    switch (pixelType) {
    case ZTV_PIXEL_GRAY8:
        return "mono";
    case ZTV_PIXEL_YUV422:
    case ZTV_PIXEL_YUV422P:
        return "422";
    default:
        return "444";
    }
}

// For 640 x 480, 25:1, 'p' and GRAY8 the header is "YUV4MPEG2 W640 H480 F25:1 Ip A1:1 Cmono
// XCOLORRANGE=FULL" and a newline, with square pixels and full range always declared.
std::string Y4mHeader(int width, int height, uint16_t pixelType, uint32_t rateNumerator,
                      uint32_t rateDenominator, char interlacing) {
    char text[160];
    snprintf(text, sizeof text, "YUV4MPEG2 W%d H%d F%u:%u I%c A1:1 C%s XCOLORRANGE=FULL\n", width,
             height, unsigned(rateNumerator), unsigned(rateDenominator), interlacing,
             Y4mColour(pixelType));
    return text;
}

void RgbToYuv(const uint8_t *rgb, uint8_t *y, uint8_t *u, uint8_t *v) {
    // 16.16 fixed point, rounded to nearest: the inverse of the conversion
    // the PNG files use.
    const int32_t r = rgb[0], g = rgb[1], b = rgb[2];
    *y = Clamp((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
    *u = Clamp((-11059 * r - 21709 * g + 32768 * b + (128 << 16) + 32768) >> 16);
    *v = Clamp((32768 * r - 27439 * g - 5329 * b + (128 << 16) + 32768) >> 16);
}

// `out` is refilled with the tag and then the frame's planes in Y, U, V order. False means the
// frame could not be turned into a Y4M frame.
bool Y4mFrame(const FrameRecord *frame, std::vector<uint8_t> *out) {
    const size_t width = size_t(frame->width), height = size_t(frame->height);
    const size_t tag = sizeof kFrameTag - 1;
    out->assign(kFrameTag, kFrameTag + tag);
    switch (frame->pixelType) {
    case ZTV_PIXEL_GRAY8:
    case ZTV_PIXEL_YUV422P: {
        // Already the stream's planes, one after another.
        const size_t bytes = RawBytes(frame);
        // RawBytes returning 0 means no raw copy is possible, so the frame is refused.
        if (bytes == 0) return false;
        out->resize(tag + bytes);
        CopyRaw(frame, out->data() + tag);
        return true;
    }
    case ZTV_PIXEL_YUV422: {
        if (frame->pixels == nullptr) return false;
        // One chroma sample per pair of pixels, rounding up: width 5 gives 3. Planes are Y of
        // width x height, then U and V of chroma x height each.
        const size_t chroma = (width + 1) / 2;
        out->resize(tag + (width + 2 * chroma) * height);
        uint8_t *y = out->data() + tag;
        uint8_t *u = y + width * height;
        uint8_t *v = u + chroma * height;
        const uint8_t *in = static_cast<const uint8_t *>(frame->pixels);
        // Packed 4:2:2 takes 2 bytes per pixel, so each line of input is 2 x width bytes.
        for (size_t line = 0; line < height; ++line, in += 2 * width) {
            // Y0 U Y1 V per pair; an odd last pixel has Y and U only and
            // takes the V of the pair before it (grey when there is none).
            for (size_t x = 0; x < width; x += 2) {
                // `x` counts pixels and each pair of pixels takes 4 bytes, so the pair starts at 2
                // x x.
                const uint8_t *pair = in + 2 * x;
                *y++ = pair[0];
                *u++ = pair[1];
                if (x + 1 < width) {
                    *y++ = pair[2];
                    *v++ = pair[3];
                } else {
                    *v++ = x > 0 ? pair[-1] : 128;
                }
            }
        }
        return true;
    }
    default: {
        // Other types are converted by ConvertFrame into a 3-channel RGB buffer, then split into
        // full-size 4:4:4 planes. A type that does not give 3 channels is refused.
        Image image{frame->width, frame->height, 3, nullptr};
        std::vector<uint8_t> rgb(width * height * 3);
        image.bytes = rgb.data();
        if (ImageChannels(frame->pixelType) != 3 || !ConvertFrame(frame, &image)) return false;
        const size_t pixels = width * height;
        out->resize(tag + 3 * pixels);
        uint8_t *y = out->data() + tag;
        // Pixel i goes to Y at i, U at pixels + i and V at 2 x pixels + i, which are the three
        // planes in a row.
        for (size_t i = 0; i < pixels; ++i)
            RgbToYuv(&rgb[3 * i], y + i, y + pixels + i, y + 2 * pixels + i);
        return true;
    }
    }
}

} // namespace ztvgrab
