/* ztvsrc: a live source of the board's captures, on a frame stream. */
#ifndef ZTVSRC_H
#define ZTVSRC_H

#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include "buffers.h"
#include "formats.h"
#include "ztv2_nt.h"
#include "ztv2_stream.h"

G_BEGIN_DECLS

#define GST_TYPE_ZTV_SRC (gst_ztv_src_get_type())
G_DECLARE_FINAL_TYPE(GstZtvSrc, gst_ztv_src, GST, ZTV_SRC, GstPushSrc)

/* The picture controls, in the library's units. */
enum ZtvSrcControl { kBrightness, kContrast, kHue, kSaturation, kControlCount };

/* Settings, as the properties hold them. */
struct ZtvSrcSettings {
    int board = 0;
    int camera = 0;
    int norm = ZTV_DETECT_AUTO;
    int fields = 2;
    int buffers = ZTVS_DEFAULT_BUFFERS;
    guint timeoutMs = ZTVS_DEFAULT_TIMEOUT_MS;
    bool latest = false;
    bool scale = false;
    double controls[kControlCount] = {0.0, 1.0, 0.0, 1.0};
};

struct _GstZtvSrc {
    GstPushSrc parent;

    /* Under the object lock. */
    ZtvSrcSettings settings;

    /* The board, from start to stop. board_lock serialises the board's
     * settings between the streaming thread and property changes; it is
     * never held while waiting for a frame. */
    GMutex board_lock;
    GrabberRecord *grabber;
    ztvsrc::Picture picture;

    /* Streaming thread only, but for the stream pointer that unlock reads
     * under the object lock. */
    ztvsrc::Ring *ring;
    GstVideoInfo info;
    bool negotiated;
    bool metaAllowed;  /* downstream reads a video meta */
    bool restart;      /* the stream was cancelled: open a new one */
    bool discont;      /* the next buffer follows a gap */
    bool flushing;     /* between unlock and unlock_stop */
    guint64 delivered; /* buffers pushed since start */
    guint64 dropped;   /* captures lost or skipped since start */
    guint64 copies;    /* frames copied for a peer without video meta */
    int lastErrors;    /* error bits of the previous frame */
    GstClockTime duration;
    GstClockTime lastTimestamp;
};

G_END_DECLS

namespace ztvsrc {

/* Queues a picture control on the open board, without waiting for it. */
void ApplyControl(GstZtvSrc *self, ZtvSrcControl control, double value);
/* The colour-balance interface on the same four controls. */
void ColorBalanceInit(gpointer iface, gpointer data);
/* The library's value of a control from a balance channel's count and back. */
double ControlFromCount(ZtvSrcControl control, int count);
int CountFromControl(ZtvSrcControl control, double value);
/* The span of a control in the library's units: the board's counts. */
void ControlRange(ZtvSrcControl control, double *minimum, double *maximum);

} // namespace ztvsrc

#endif

namespace ztvsrc {

/* The capture half of the element (capture.cpp). */
gboolean Start(GstBaseSrc *src);
gboolean Stop(GstBaseSrc *src);
gboolean SetCaps(GstBaseSrc *src, GstCaps *caps);
gboolean DecideAllocation(GstBaseSrc *src, GstQuery *query);
gboolean Unlock(GstBaseSrc *src);
gboolean UnlockStop(GstBaseSrc *src);
GstFlowReturn Create(GstPushSrc *src, GstBuffer **buffer);

} // namespace ztvsrc
