// The board's pixel formats in GStreamer's names, in the order of preference
// that fixation follows when downstream accepts several.
#include "formats.h"

#include <initializer_list>

#include "ztv2_protocol.h"

namespace ztvsrc {
namespace {

// Pairs a board pixel code with its GStreamer format; the yuv flag decides whether PictureCaps
// adds kColorimetry to that format's structure.
struct FormatPair {
    uint16_t pixelType;
    GstVideoFormat format;
    bool yuv; // carries the board's full-range BT.601 colorimetry
};

// Multi-byte words are stored low byte first, so the 16-bit formats are
// GStreamer's native-endian RGB16 and RGB15 on the little-endian hosts built.
constexpr FormatPair kFormats[] = {
    {ZTV_PIXEL_YUV422, GST_VIDEO_FORMAT_YUY2, true},
    {ZTV_PIXEL_RGB32, GST_VIDEO_FORMAT_BGRx, false},
    {ZTV_PIXEL_RGB24, GST_VIDEO_FORMAT_BGR, false},
    {ZTV_PIXEL_YUV422P, GST_VIDEO_FORMAT_Y42B, true},
    {ZTV_PIXEL_RGB565, GST_VIDEO_FORMAT_RGB16, false},
    {ZTV_PIXEL_RGB555, GST_VIDEO_FORMAT_RGB15, false},
    {ZTV_PIXEL_GRAY8, GST_VIDEO_FORMAT_GRAY8, true},
};

// Counts the table entries for one pixel code at compile time, so that the static_assert below can
// require exactly one entry per code.
constexpr int CountOf(uint16_t code) {
    int n = 0;
    for (const FormatPair &pair : kFormats)
        n += pair.pixelType == code ? 1 : 0;
    return n;
}
#define ZTVSRC_FORMAT_ONCE_(NAME, name, code, bytes, planes)                                       \
    static_assert(CountOf(code) == 1, "GStreamer format of " name);
// Expands to one static_assert per board pixel format; with the size check after it, the table
// maps codes and formats one to one.
ZTV_PIXEL_FORMATS(ZTVSRC_FORMAT_ONCE_)
#undef ZTVSRC_FORMAT_ONCE_
static_assert(sizeof kFormats / sizeof kFormats[0] == ZTV_PIXEL_FORMAT_COUNT,
              "one GStreamer format per pixel format");

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "16-bit formats assume a little-endian host");

// Full range, BT.601 matrix; transfer and primaries left to the standard.
constexpr const char *kColorimetry = "1:4:0:0";

// Holds only the media type and format; callers add the remaining fields, and
// gst_caps_append_structure takes ownership of the result.
GstStructure *FormatStructure(const FormatPair &pair) {
    return gst_structure_new("video/x-raw", "format", G_TYPE_STRING,
                             gst_video_format_to_string(pair.format), nullptr);
}

// Appends the structures in table order, which is the preference order fixation follows.
GstCaps *AllFormats() {
    GstCaps *caps = gst_caps_new_empty();
    for (const FormatPair &pair : kFormats)
        gst_caps_append_structure(caps, FormatStructure(pair));
    return caps;
}

} // namespace

GstVideoFormat GstFormatOf(uint16_t pixelType) {
    for (const FormatPair &pair : kFormats)
        if (pair.pixelType == pixelType) return pair.format;
    return GST_VIDEO_FORMAT_UNKNOWN;
}

// The 0 result is how SetCaps rejects caps the board cannot deliver.
uint16_t PixelTypeOf(GstVideoFormat format) {
    for (const FormatPair &pair : kFormats)
        if (pair.format == format) return pair.pixelType;
    return 0;
}

// The standard's field rate, halved for two fields a capture. NTSC 60000/1001 with two fields
// gives 30000/1001, and PAL 50/1 gives 25/1. An odd numerator would instead double the
// denominator, so the fraction stays exact. Any fields value other than 2 keeps the field rate.
bool CaptureRate(int videoType, int fields, int *numerator, int *denominator) {
    int n = 0, d = 1;
    if (videoType == ZTV_VIDEO_NTSC) {
        n = 60000;
        d = 1001;
    } else if (videoType == ZTV_VIDEO_PAL) {
        n = 50;
    } else {
        return false;
    }
    if (fields == 2) {
        if (n % 2 == 0)
            n /= 2;
        else
            d *= 2;
    }
    *numerator = n;
    *denominator = d;
    return true;
}

GstCaps *TemplateCaps() {
    GstCaps *caps = AllFormats();
    GValue rates = G_VALUE_INIT;
    gst_value_list_init(&rates, 4);
    // Builds a list of four rates: 30000/1001, 60000/1001, 25/1 and 50/1.
    for (int videoType : {ZTV_VIDEO_NTSC, ZTV_VIDEO_PAL})
        for (int fields : {2, 1}) {
            int numerator = 0, denominator = 1;
            CaptureRate(videoType, fields, &numerator, &denominator);
            GValue value = G_VALUE_INIT;
            g_value_init(&value, GST_TYPE_FRACTION);
            gst_value_set_fraction(&value, numerator, denominator);
            gst_value_list_append_and_take_value(&rates, &value);
        }
    for (guint i = 0; i < gst_caps_get_size(caps); i++) {
        GstStructure *s = gst_caps_get_structure(caps, i);
        // Sizes are capped at G_MAXINT16 because the window setters take int16_t.
        gst_structure_set(s, "width", GST_TYPE_INT_RANGE, 1, G_MAXINT16, "height",
                          GST_TYPE_INT_RANGE, 1, G_MAXINT16, nullptr);
        gst_structure_set_value(s, "framerate", &rates);
    }
    // gst_structure_set_value copied the list into each structure, so the local list is released
    // here.
    g_value_unset(&rates);
    return caps;
}

GstCaps *PictureCaps(const Picture &picture) {
    GstCaps *caps = gst_caps_new_empty();
    for (const FormatPair &pair : kFormats) {
        GstStructure *s = FormatStructure(pair);
        // Any size up to the standard's picture, at its single rate with square pixels. Two fields
        // a capture are marked interleaved, and one field progressive.
        gst_structure_set(s, "width", GST_TYPE_INT_RANGE, 1, picture.width, "height",
                          GST_TYPE_INT_RANGE, 1, picture.lines, "framerate", GST_TYPE_FRACTION,
                          picture.rateNumerator, picture.rateDenominator, "pixel-aspect-ratio",
                          GST_TYPE_FRACTION, 1, 1, "interlace-mode", G_TYPE_STRING,
                          picture.fields == 2 ? "interleaved" : "progressive", nullptr);
        if (pair.yuv) gst_structure_set(s, "colorimetry", G_TYPE_STRING, kColorimetry, nullptr);
        gst_caps_append_structure(caps, s);
    }
    return caps;
}

} // namespace ztvsrc
