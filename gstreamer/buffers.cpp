// Buffers that own a stream frame, and the shared ring they return it to.
#include "buffers.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace ztvsrc {

// Shared by the element and every buffer still holding a frame. references starts at 1 for the
// element's share, which RingClose drops. Each WrapFrame or CopyFrame adds one, and GiveBack drops
// it again, so the ring outlives every frame it lent.
struct Ring {
    std::atomic<int> references{1};
    ZtvStream *stream = nullptr;
    GMutex lock;
    GCond released;
    // A counter, not a flag, so RingWaitRelease can tell whether any release happened after its
    // snapshot.
    guint64 releases = 0;           // guarded by lock
    std::atomic<int> downstream{0}; // frames wrapped and not yet back
    // Set and read under lock. While true, RingWaitRelease returns at once, until
    // RingInterrupt(false) clears it.
    bool interrupted = false;
};

namespace {

void RingUnref(Ring *ring) {
    // fetch_sub answers the old count, so only the caller that takes it from 1 to 0 frees. acq_rel
    // makes other threads' earlier writes visible before the delete.
    if (ring->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    g_mutex_clear(&ring->lock);
    g_cond_clear(&ring->released);
    delete ring;
}

void GiveBack(Ring *ring, ZtvStreamFrame *frame, bool wrapped) {
    ZtvStreamRelease(ring->stream, frame);
    // Only wrapped frames were counted into downstream. CopyFrame's frame never was.
    if (wrapped) ring->downstream.fetch_sub(1, std::memory_order_relaxed);
    g_mutex_lock(&ring->lock);
    ring->releases++;
    g_cond_broadcast(&ring->released);
    g_mutex_unlock(&ring->lock);
    // Last step, since this may delete the ring that the lines above still use.
    RingUnref(ring);
}

// One frame shared by the memories of its planes: the last one freed gives
// the frame back.
struct Hold {
    Ring *ring;
    ZtvStreamFrame *frame;
    // Starts at the plane count, one per wrapped memory.
    std::atomic<int> memories;
};

// Runs once for each plane memory GStreamer frees, from any thread. Only the last gives the frame
// back.
void DropHold(gpointer data) {
    Hold *hold = static_cast<Hold *>(data);
    if (hold->memories.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    GiveBack(hold->ring, hold->frame, true);
    delete hold;
}

} // namespace

Ring *RingNew(ZtvStream *stream) {
    Ring *ring = new Ring;
    ring->stream = stream;
    g_mutex_init(&ring->lock);
    g_cond_init(&ring->released);
    return ring;
}

ZtvStream *RingStream(Ring *ring) { return ring->stream; }

ZtvStreamResult RingClose(Ring *ring, char *message, size_t messageSize) {
    // The stream closes while the element's reference still keeps the ring alive. Buffers still
    // downstream hold their own references and release into the closed stream later.
    const ZtvStreamResult result = ZtvStreamCloseWithMessage(ring->stream, message, messageSize);
    RingUnref(ring);
    return result;
}

bool RingWaitRelease(Ring *ring) {
    g_mutex_lock(&ring->lock);
    // Snapshot under the lock, so a release that comes after it cannot be missed. The loop also
    // absorbs spurious wakeups.
    const guint64 seen = ring->releases;
    while (ring->releases == seen && !ring->interrupted)
        g_cond_wait(&ring->released, &ring->lock);
    // True whenever a release happened, even if an interrupt came too.
    const bool released = ring->releases != seen;
    g_mutex_unlock(&ring->lock);
    return released;
}

void RingInterrupt(Ring *ring, bool interrupted) {
    g_mutex_lock(&ring->lock);
    ring->interrupted = interrupted;
    g_cond_broadcast(&ring->released);
    g_mutex_unlock(&ring->lock);
}

guint64 RingReleases(Ring *ring) {
    g_mutex_lock(&ring->lock);
    const guint64 releases = ring->releases;
    g_mutex_unlock(&ring->lock);
    return releases;
}

int RingDownstream(Ring *ring) { return ring->downstream.load(std::memory_order_relaxed); }

Layout FrameLayout(const ZtvStreamFrame &frame, const GstVideoInfo &info) {
    Layout layout;
    layout.planes = GST_VIDEO_INFO_N_PLANES(&info);
    layout.isDefault = true;
    for (guint i = 0; i < layout.planes; i++) {
        layout.offset[i] = layout.size;
        layout.stride[i] = gint(frame.lineBytes[i]);
        // Planes lie back to back. For 640x480 GRAY8 with lineBytes 640: offset 0, stride 640,
        // size 307200.
        layout.size += gsize(frame.lineBytes[i]) * gsize(frame.height);
        layout.isDefault = layout.isDefault &&
                           layout.offset[i] == GST_VIDEO_INFO_PLANE_OFFSET(&info, i) &&
                           layout.stride[i] == GST_VIDEO_INFO_PLANE_STRIDE(&info, i);
    }
    return layout;
}

GstBuffer *WrapFrame(Ring *ring, ZtvStreamFrame *frame, const GstVideoInfo &info,
                     const Layout &layout, bool addMeta) {
    // Both counts go up before any memory exists, so a DropHold can never find the ring already
    // gone.
    ring->references.fetch_add(1, std::memory_order_relaxed);
    ring->downstream.fetch_add(1, std::memory_order_relaxed);
    Hold *hold = new Hold{ring, frame, {int(layout.planes)}};
    GstBuffer *buffer = gst_buffer_new();
    for (guint i = 0; i < layout.planes; i++) {
        const gsize size = gsize(frame->lineBytes[i]) * gsize(frame->height);
        // The memory points straight at the plane's pixels. DropHold is its free callback, with
        // the shared Hold.
        gst_buffer_append_memory(buffer, gst_memory_new_wrapped(GstMemoryFlags(0), frame->planes[i],
                                                                size, 0, size, hold, DropHold));
    }
    if (addMeta)
        gst_buffer_add_video_meta_full(
            buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_INFO_FORMAT(&info),
            GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info), layout.planes,
            const_cast<gsize *>(layout.offset), const_cast<gint *>(layout.stride));
    return buffer;
}

GstBuffer *CopyFrame(Ring *ring, ZtvStreamFrame *frame, const GstVideoInfo &info) {
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstMapInfo map;
    if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        for (guint i = 0; i < GST_VIDEO_INFO_N_PLANES(&info); i++) {
            const gsize stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, i);
            // Copies the shorter of the two line lengths, so it reads no more than the frame's
            // line and writes no more than the buffer's stride.
            const gsize line = std::min<gsize>(stride, frame->lineBytes[i]);
            guint8 *out = map.data + GST_VIDEO_INFO_PLANE_OFFSET(&info, i);
            for (int y = 0; y < frame->height; y++)
                memcpy(out + y * stride, frame->planes[i] + gsize(y) * frame->lineBytes[i], line);
        }
        gst_buffer_unmap(buffer, &map);
    }
    // Balances the reference that GiveBack drops.
    ring->references.fetch_add(1, std::memory_order_relaxed);
    GiveBack(ring, frame, false);
    return buffer;
}

} // namespace ztvsrc
