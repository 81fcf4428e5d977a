/* The board's pixel formats as GStreamer raw-video formats, and the caps the
 * element offers for a standard. */
#ifndef ZTVSRC_FORMATS_H
#define ZTVSRC_FORMATS_H

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdint>

namespace ztvsrc {

/* The GStreamer format of a ZTV_PIXEL_ code, GST_VIDEO_FORMAT_UNKNOWN for
 * anything else; and back, 0 for a format the board does not deliver. */
GstVideoFormat GstFormatOf(uint16_t pixelType);
uint16_t PixelTypeOf(GstVideoFormat format);

/* What the board delivers with its current settings. */
struct Picture {
    int width = 0;                              /* the whole picture of the standard */
    int lines = 0;                              /* lines a capture of the whole picture delivers */
    int fields = 2;                             /* fields a capture */
    int rateNumerator = 0, rateDenominator = 1; /* captures per second */
};

/* Captures per second of a standard (ZTV_VIDEO_NTSC or _PAL) with one or two
 * fields a capture; false for an unknown standard. */
bool CaptureRate(int videoType, int fields, int *numerator, int *denominator);

/* Every format at any size and either standard's rate: the pad template. */
GstCaps *TemplateCaps();
/* Every format, sizes up to the picture, its rate and interlacing. */
GstCaps *PictureCaps(const Picture &picture);

} // namespace ztvsrc

#endif
