/* Frames of a stream handed downstream as GStreamer buffers without a copy.
 *
 * A buffer's memories are the frame's pixel memory; the frame goes back to
 * the stream when the last of them is freed, from whatever thread frees it,
 * also after the element has stopped or gone (the stream allows a release
 * after it is closed). */
#ifndef ZTVSRC_BUFFERS_H
#define ZTVSRC_BUFFERS_H

#include <gst/gst.h>
#include <gst/video/video.h>

#include "ztv2_stream.h"

namespace ztvsrc {

/* A stream shared by the element and the buffers that hold its frames. The
 * element waits on it when every frame is downstream. */
struct Ring;

Ring *RingNew(ZtvStream *stream);
ZtvStream *RingStream(Ring *ring);
/* Ends the element's share: closes the stream (frames still downstream are
 * freed as they come back) and drops the reference. Answers the close's
 * result, with a line on what went wrong in message. */
ZtvStreamResult RingClose(Ring *ring, char *message, size_t messageSize);
/* Waits until a frame comes back or RingInterrupt is called; false when
 * interrupted. */
bool RingWaitRelease(Ring *ring);
void RingInterrupt(Ring *ring, bool interrupted);
/* Frames released since the ring was made. */
guint64 RingReleases(Ring *ring);

/* Frames wrapped into buffers that have not come back yet. */
int RingDownstream(Ring *ring);

/* How a frame's planes compare with GStreamer's default layout. */
struct Layout {
    gsize offset[GST_VIDEO_MAX_PLANES] = {};
    gint stride[GST_VIDEO_MAX_PLANES] = {};
    guint planes = 0;
    gsize size = 0;
    bool isDefault = false; /* strides and plane offsets are GStreamer's own */
};
Layout FrameLayout(const ZtvStreamFrame &frame, const GstVideoInfo &info);

/* The frame as a buffer of its own pixel memory, with a video meta of its
 * strides and offsets when addMeta. Takes over the frame: it is released
 * when the buffer is freed. */
GstBuffer *WrapFrame(Ring *ring, ZtvStreamFrame *frame, const GstVideoInfo &info,
                     const Layout &layout, bool addMeta);
/* The frame copied into a new buffer of GStreamer's default layout, for a
 * peer that cannot read a video meta or when the ring's last frame would go
 * downstream; the frame is released at once. */
GstBuffer *CopyFrame(Ring *ring, ZtvStreamFrame *frame, const GstVideoInfo &info);

} // namespace ztvsrc

#endif
