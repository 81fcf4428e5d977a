// The capture half of ztvsrc: the board from start to stop, a frame stream
// per negotiated format, and buffers made of its frames.
#include "ztvsrc.h"

#include <ctime>
#include <string>

#include "ztv2_protocol.h"

GST_DEBUG_CATEGORY_EXTERN(ztv_src_debug);
#define GST_CAT_DEFAULT ztv_src_debug

namespace ztvsrc {
namespace {

ZtvSrcSettings Settings(GstZtvSrc *self) {
    GST_OBJECT_LOCK(self);
    const ZtvSrcSettings s = self->settings;
    GST_OBJECT_UNLOCK(self);
    return s;
}

guint64 MonotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return guint64(now.tv_sec) * GST_SECOND + guint64(now.tv_nsec);
}

// The names of the error bits a frame carries, comma-separated.
std::string ErrorNames(int bits) {
    std::string names;
#define ZTVSRC_ERROR_NAME_(NAME, name, bit, notWritten)                                            \
    if (bits & (bit)) names += names.empty() ? name : ", " name;
    ZTV_ERROR_BITS(ZTVSRC_ERROR_NAME_)
#undef ZTVSRC_ERROR_NAME_
    return names;
}

void CloseStream(GstZtvSrc *self) {
    if (self->ring == nullptr) return;
    Ring *ring = self->ring;
    GST_OBJECT_LOCK(self);
    self->ring = nullptr;
    GST_OBJECT_UNLOCK(self);
    char message[256] = "";
    const ZtvStreamResult result = RingClose(ring, message, sizeof message);
    if (result != ZTVS_OK)
        GST_WARNING_OBJECT(self, "closing the stream: %s: %s", ZtvStreamResultName(result),
                           message);
}

// Sets the capture window (or, when scaling, the resolution) so that a
// capture delivers width x lines, and opens a stream of that format on it.
bool OpenStream(GstZtvSrc *self) {
    const ZtvSrcSettings s = Settings(self);
    const GstVideoInfo &info = self->info;
    const uint16_t pixelType = PixelTypeOf(GST_VIDEO_INFO_FORMAT(&info));
    const int width = GST_VIDEO_INFO_WIDTH(&info), lines = GST_VIDEO_INFO_HEIGHT(&info);
    const int windowHeight = s.fields == 1 ? 2 * lines : lines;
    const Picture &picture = self->picture;
    const int fullHeight = s.fields == 1 ? 2 * picture.lines : picture.lines;

    g_mutex_lock(&self->board_lock);
    GrabberRecord *g = self->grabber;
    const int resolutionX = s.scale ? width : picture.width;
    const int resolutionY = s.scale ? windowHeight : fullHeight;
    // Window at the top left first, so that no size is refused for its
    // place; then centred on an even line, so both fields keep their order.
    const int left = (resolutionX - width) / 2, top = ((resolutionY - windowHeight) / 2) & ~1;
    const bool placed = SetXResolution(g, int16_t(resolutionX)) == resolutionX &&
                        SetYResolution(g, int16_t(resolutionY)) == resolutionY &&
                        SetLeft(g, 0) == 0 && SetTop(g, 0) == 0 &&
                        SetWidth(g, int16_t(width)) == width &&
                        SetHeight(g, int16_t(windowHeight)) == windowHeight &&
                        SetLeft(g, int16_t(left)) == left && SetTop(g, int16_t(top)) == top;
    ZtvStream *stream = nullptr;
    ZtvStreamResult result = ZTVS_ERROR_FORMAT;
    char message[256] = "";
    if (placed) {
        ZtvStreamConfig config;
        ZtvStreamConfigInit(&config, pixelType);
        config.buffers = uint16_t(s.buffers);
        config.timeoutMs = s.timeoutMs;
        config.flags = s.latest ? ZTVS_LATEST : 0u;
        result = ZtvStreamOpen(g, &config, &stream, message, sizeof message);
    } else {
        g_snprintf(message, sizeof message, "the board refused a %dx%d window", width,
                   windowHeight);
    }
    g_mutex_unlock(&self->board_lock);

    ZtvStreamInfo streamInfo = {};
    if (result == ZTVS_OK && (ZtvStreamGetInfo(stream, &streamInfo) != ZTVS_OK ||
                              streamInfo.width != width || streamInfo.height != lines)) {
        g_snprintf(message, sizeof message, "the board delivers %dx%d instead of %dx%d",
                   streamInfo.width, streamInfo.height, width, lines);
        ZtvStreamClose(stream);
        result = ZTVS_ERROR_FORMAT;
    }
    if (result != ZTVS_OK) {
        if (result == ZTVS_ERROR_FORMAT)
            GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                              ("The board refused the format %s at %dx%d.",
                               gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info)), width,
                               lines),
                              ("%s", message));
        else
            GST_ELEMENT_ERROR(self, RESOURCE, FAILED,
                              ("Could not start capturing on board %d: %s.", s.board,
                               ZtvStreamResultName(result)),
                              ("%s", message));
        return false;
    }
    Ring *ring = RingNew(stream);
    GST_OBJECT_LOCK(self);
    self->ring = ring;
    GST_OBJECT_UNLOCK(self);
    self->duration =
        gst_util_uint64_scale(GST_SECOND, streamInfo.periodNumerator, streamInfo.periodDenominator);
    self->discont = true;
    return true;
}

// The start of the frame's capture on the running time of the pipeline: its
// completion was seen at timestampNs on the monotonic clock, so it is that
// old now.
GstClockTime RunningTime(GstZtvSrc *self, const ZtvStreamFrame &frame) {
    GstClock *clock = gst_element_get_clock(GST_ELEMENT(self));
    if (clock == nullptr) return GST_CLOCK_TIME_NONE;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(GST_ELEMENT(self));
    const guint64 monotonic = MonotonicNs();
    const guint64 age = monotonic > frame.timestampNs ? monotonic - frame.timestampNs : 0;
    const GstClockTime delay = age + self->duration;
    return now > base + delay ? now - base - delay : 0;
}

void ReportLost(GstZtvSrc *self, const ZtvStreamFrame &frame, GstClockTime timestamp) {
    const guint64 missed = guint64(frame.lost) + frame.skipped;
    self->dropped += missed;
    GST_INFO_OBJECT(self, "%u captures lost and %u skipped before capture %" G_GUINT64_FORMAT,
                    frame.lost, frame.skipped, frame.sequence);
    GstMessage *qos = gst_message_new_qos(GST_OBJECT(self), TRUE, timestamp, GST_CLOCK_TIME_NONE,
                                          timestamp, self->duration * missed);
    gst_message_set_qos_values(qos, gint64(self->duration * missed), 1.0, 1000000);
    gst_message_set_qos_stats(qos, GST_FORMAT_BUFFERS, self->delivered, self->dropped);
    gst_element_post_message(GST_ELEMENT(self), qos);
}

// Queues a picture control without waiting: the board applies it at the next
// field boundary, so the captures after it show it. Returns the request, 0
// when the board refused it.
RequestHandle SendControl(GrabberRecord *g, ZtvSrcControl control, double value) {
    const float x = float(value);
    switch (control) {
    case kBrightness:
        return SetBrightness(g, x, ZTV_NOWAIT);
    case kContrast:
        return SetContrast(g, x, ZTV_NOWAIT);
    case kHue:
        return SetHue(g, x, ZTV_NOWAIT);
    case kSaturation:
        return SetSaturation(g, x, ZTV_NOWAIT);
    case kControlCount:
        break;
    }
    return 0;
}

// Waits for a request sent with ZTV_NOWAIT, up to the element's timeout. The
// library's own waits have no deadline: a board that never finishes a request
// would hold the element in them for ever.
ZtvStreamResult Settle(GrabberRecord *g, RequestHandle request, guint timeoutMs, char *message,
                       size_t size) {
    if (request == 0) {
        g_snprintf(message, size, "the board refused the request");
        return ZTVS_ERROR_REFUSED;
    }
    return ZtvWaitRequest(g, request, timeoutMs, nullptr, message, size);
}

// The board is set up to the caller's settings. First it must prove that it
// finishes requests: a stop of continuous grabbing (harmless here) and a wait
// for the next field, queued in that order, end within the timeout. Only then
// may the setters that wait in the library, the standard's and the window's,
// run: they cannot hang any more. Posts the error and returns false when the
// board fails.
bool SetUp(GstZtvSrc *self, GrabberRecord *g, const ZtvSrcSettings &s) {
    char why[256] = "";
    const RequestHandle stop = GrabContinuous(g, nullptr, 0, ZTV_NOWAIT);
    const RequestHandle field = Wait(g, ZTV_NOWAIT);
    const RequestHandle probe = field != 0 ? field : stop;
    ZtvStreamResult result = Settle(g, probe, s.timeoutMs, why, sizeof why);
    if (result != ZTVS_OK) {
        GST_ELEMENT_ERROR(
            self, RESOURCE, FAILED,
            ("Could not start capturing on board %d: %s.", s.board, ZtvStreamResultName(result)),
            ("the board does not finish its requests: %s", why));
        return false;
    }
    // The standard first: a change of standard resets the picture and window.
    SetVideoDetect(g, int16_t(s.norm));
    SetFieldCount(g, s.fields);
    const RequestHandle camera = SetCamera(g, int16_t(s.camera), ZTV_NOWAIT);
    if (camera == 0) {
        GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS,
                          ("Board %d refused camera %d.", s.board, s.camera), (nullptr));
        return false;
    }
    result = Settle(g, camera, s.timeoutMs, why, sizeof why);
    if (result != ZTVS_OK) {
        GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS,
                          ("Board %d did not switch to camera %d: %s.", s.board, s.camera,
                           ZtvStreamResultName(result)),
                          ("%s", why));
        return false;
    }
    for (int c = 0; c < kControlCount; c++) {
        const RequestHandle request = SendControl(g, ZtvSrcControl(c), s.controls[c]);
        if (request == 0) {
            GST_ELEMENT_WARNING(self, RESOURCE, SETTINGS,
                                ("Board %d refused a picture control.", s.board),
                                ("control %d, value %g", c, s.controls[c]));
            continue;
        }
        result = Settle(g, request, s.timeoutMs, why, sizeof why);
        if (result != ZTVS_OK) {
            GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS,
                              ("Board %d did not apply its picture controls: %s.", s.board,
                               ZtvStreamResultName(result)),
                              ("control %d: %s", c, why));
            return false;
        }
    }
    return true;
}

} // namespace

// While playing, a control is queued without a wait.
void ApplyControl(GstZtvSrc *self, ZtvSrcControl control, double value) {
    g_mutex_lock(&self->board_lock);
    if (self->grabber != nullptr) SendControl(self->grabber, control, value);
    g_mutex_unlock(&self->board_lock);
}

gboolean Start(GstBaseSrc *src) {
    GstZtvSrc *self = GST_ZTV_SRC(src);
    const ZtvSrcSettings s = Settings(self);
    InterfaceTable table;
    const int16_t boards = OpenLibrary(&table, int16_t(sizeof table));
    if (boards <= 0) {
        GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("No frame-grabber device found."),
                          ("the board's driver is missing or does not speak this library's "
                           "version; without a board, run under the virtual board: ztv-virtual "
                           "-- PROGRAM"));
        return FALSE;
    }
    GrabberRecord *g = AllocateFG(int16_t(s.board));
    if (g == nullptr) {
        CloseLibrary(0);
        if (s.board >= boards)
            GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND,
                              ("There is no board %d (the driver has %d).", s.board, boards),
                              (nullptr));
        else
            GST_ELEMENT_ERROR(self, RESOURCE, BUSY,
                              ("Board %d is in use by another program.", s.board), (nullptr));
        return FALSE;
    }
    if (!SetUp(self, g, s)) {
        FreeFG(g);
        CloseLibrary(0);
        return FALSE;
    }
    Picture picture;
    picture.fields = s.fields;
    picture.width = GetXResolution(g);
    const int fullHeight = GetYResolution(g);
    picture.lines = s.fields == 1 ? fullHeight / 2 : fullHeight;
    const int videoType = VideoType(g);
    if (!CaptureRate(videoType, s.fields, &picture.rateNumerator, &picture.rateDenominator) ||
        picture.width <= 0 || picture.lines <= 0) {
        FreeFG(g);
        CloseLibrary(0);
        GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS,
                          ("Board %d reports no usable video standard.", s.board),
                          ("video type %d, picture %dx%d", videoType, picture.width, fullHeight));
        return FALSE;
    }
    if (GetVideoDetect(g) == ZTV_VIDEO_NONE)
        GST_ELEMENT_WARNING(self, RESOURCE, READ,
                            ("No video on camera %d of board %d.", s.camera, s.board),
                            ("captures will be black and flagged no-signal"));
    g_mutex_lock(&self->board_lock);
    self->grabber = g;
    self->picture = picture;
    g_mutex_unlock(&self->board_lock);
    self->negotiated = false;
    self->restart = false;
    self->flushing = false;
    self->delivered = self->dropped = self->copies = 0;
    self->lastErrors = 0;
    self->lastTimestamp = GST_CLOCK_TIME_NONE;
    GST_INFO_OBJECT(self, "board %d: %dx%d lines, %d/%d captures a second", s.board, picture.width,
                    picture.lines, picture.rateNumerator, picture.rateDenominator);
    return TRUE;
}

gboolean Stop(GstBaseSrc *src) {
    GstZtvSrc *self = GST_ZTV_SRC(src);
    CloseStream(self);
    g_mutex_lock(&self->board_lock);
    GrabberRecord *g = self->grabber;
    self->grabber = nullptr;
    g_mutex_unlock(&self->board_lock);
    if (g != nullptr) {
        FreeFG(g);
        CloseLibrary(0);
    }
    self->negotiated = false;
    if (self->copies > 0)
        GST_INFO_OBJECT(self, "%" G_GUINT64_FORMAT " frames copied for a peer without video meta",
                        self->copies);
    return TRUE;
}

gboolean SetCaps(GstBaseSrc *src, GstCaps *caps) {
    GstZtvSrc *self = GST_ZTV_SRC(src);
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps) || PixelTypeOf(GST_VIDEO_INFO_FORMAT(&info)) == 0) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("Caps the board cannot deliver."),
                          ("%" GST_PTR_FORMAT, caps));
        return FALSE;
    }
    CloseStream(self);
    self->info = info;
    self->negotiated = OpenStream(self);
    return self->negotiated;
}

gboolean DecideAllocation(GstBaseSrc *src, GstQuery *query) {
    GstZtvSrc *self = GST_ZTV_SRC(src);
    self->metaAllowed = gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    return GST_BASE_SRC_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(src)))
        ->decide_allocation(src, query);
}

// Ends a wait for a frame, or for a frame to come back, at once.
gboolean Unlock(GstBaseSrc *src) {
    GstZtvSrc *self = GST_ZTV_SRC(src);
    GST_OBJECT_LOCK(self);
    self->flushing = true;
    if (self->ring != nullptr) {
        ZtvStreamCancel(RingStream(self->ring));
        RingInterrupt(self->ring, true);
    }
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

// The streaming thread is out of create: the stream waits for frames again,
// or, if it ended meanwhile, a new one is opened by the next create.
gboolean UnlockStop(GstBaseSrc *src) {
    GstZtvSrc *self = GST_ZTV_SRC(src);
    GST_OBJECT_LOCK(self);
    if (self->flushing && self->ring != nullptr) {
        RingInterrupt(self->ring, false);
        self->restart = ZtvStreamResume(RingStream(self->ring)) != ZTVS_OK;
    }
    self->flushing = false;
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

GstFlowReturn Create(GstPushSrc *src, GstBuffer **out) {
    GstZtvSrc *self = GST_ZTV_SRC(src);
    if (!self->negotiated) return GST_FLOW_NOT_NEGOTIATED;
    if (self->restart) {
        self->restart = false;
        CloseStream(self);
        if (!OpenStream(self)) return GST_FLOW_ERROR;
    }
    Ring *ring = self->ring;
    ZtvStreamFrame *frame = nullptr;
    ZtvStreamResult result;
    // Every frame downstream: wait for one to come back.
    while ((result = ZtvStreamNext(RingStream(ring), &frame)) == ZTVS_ERROR_HELD)
        if (!RingWaitRelease(ring)) return GST_FLOW_FLUSHING;
    if (result == ZTVS_ERROR_CANCELLED) return GST_FLOW_FLUSHING;
    if (result != ZTVS_OK) {
        const ZtvSrcSettings s = Settings(self);
        const char *why = ZtvStreamMessage(RingStream(ring));
        if (result == ZTVS_ERROR_TIMEOUT)
            GST_ELEMENT_ERROR(
                self, RESOURCE, READ,
                ("Timeout: no capture from board %d within %u ms.", s.board, s.timeoutMs),
                ("%s", why));
        else
            GST_ELEMENT_ERROR(
                self, RESOURCE, READ,
                ("Capture failed on board %d: %s.", s.board, ZtvStreamResultName(result)),
                ("%s", why));
        return GST_FLOW_ERROR;
    }

    // What the buffer needs of the frame, read while the frame is surely ours.
    const ZtvStreamFrame seen = *frame;
    // Zero copy, unless the peer cannot read the frame's strides, or
    // downstream already holds every other frame of the ring: a capture then
    // still has a frame to go into, and a consumer that keeps buffers (a
    // sink's last sample, a queue) never stalls the source.
    const Layout layout = FrameLayout(*frame, self->info);
    const int buffers = Settings(self).buffers;
    GstBuffer *buffer;
    if ((layout.isDefault || self->metaAllowed) && RingDownstream(ring) + 1 < buffers) {
        buffer = WrapFrame(ring, frame, self->info, layout, self->metaAllowed);
    } else {
        if (self->copies++ == 0)
            GST_INFO_OBJECT(self, "copying a %dx%d frame: %s", frame->width, frame->height,
                            layout.isDefault || self->metaAllowed
                                ? "downstream holds the rest of the ring"
                                : "downstream takes no video meta");
        buffer = CopyFrame(ring, frame, self->info);
        if (buffer == nullptr) {
            GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT, ("Out of memory for a frame."),
                              (nullptr));
            return GST_FLOW_ERROR;
        }
    }
    GstClockTime timestamp = RunningTime(self, seen);
    if (!GST_CLOCK_TIME_IS_VALID(timestamp)) timestamp = self->duration * seen.sequence;
    // Two completions seen within one time slice must not go backwards.
    if (GST_CLOCK_TIME_IS_VALID(self->lastTimestamp) && timestamp <= self->lastTimestamp)
        timestamp = self->lastTimestamp + 1;
    self->lastTimestamp = timestamp;
    GST_BUFFER_PTS(buffer) = timestamp;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(buffer) = self->duration;
    GST_BUFFER_OFFSET(buffer) = seen.sequence;
    GST_BUFFER_OFFSET_END(buffer) = seen.sequence + 1;
    if (seen.lost > 0 || seen.skipped > 0) {
        self->discont = true;
        ReportLost(self, seen, timestamp);
    }
    if (self->discont) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    self->discont = false;
    const int flagged = seen.errors & ~ZTV_ERROR_DROPPED;
    if (flagged != 0 && flagged != self->lastErrors)
        GST_ELEMENT_WARNING(self, STREAM, DECODE,
                            ("Capture %" G_GUINT64_FORMAT " is flagged by the board: %s.",
                             seen.sequence, ErrorNames(flagged).c_str()),
                            ("error bits 0x%04x", seen.errors));
    self->lastErrors = flagged;
    self->delivered++;
    *out = buffer;
    return GST_FLOW_OK;
}

} // namespace ztvsrc
