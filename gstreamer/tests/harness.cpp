/*
 * Wraps a launch-line pipeline for tests. The constructor parses it and keeps a reference to the
 * element named "sink". Every bus message read by DrainBus, WaitError, SetState or Pull passes
 * through Handle, which keeps the first error, every warning and the dropped counts of
 * buffer-format QoS messages. Each call that acts on the pipeline drains the bus afterwards, so
 * error() already shows what that call caused. Mapped maps a sample's buffer as a video frame for
 * reading and unmaps it when destroyed.
 */
#include "harness.h"

namespace ztvtest {

Pipeline::Pipeline(const std::string &description) {
    GError *error = nullptr;
    pipeline_ =
        gst_parse_launch_full(description.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
    if (error != nullptr) {
        error_ = error->message;
        g_error_free(error);
    }
    // A one-element description parses to that element rather than a bin; it is rejected because
    // the name lookups need a bin.
    if (pipeline_ != nullptr && !GST_IS_BIN(pipeline_)) {
        error_ = "not a pipeline: " + description;
        gst_object_unref(pipeline_);
        pipeline_ = nullptr;
    }
    // Holds its own reference, released in the destructor; null when nothing is named "sink", and
    // then Pull returns null.
    if (pipeline_ != nullptr) sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
}

Pipeline::~Pipeline() {
    // Stopped before the last reference is dropped, so the streaming threads end first.
    if (pipeline_ != nullptr) gst_element_set_state(pipeline_, GST_STATE_NULL);
    if (sink_ != nullptr) gst_object_unref(sink_);
    if (pipeline_ != nullptr) gst_object_unref(pipeline_);
}

GstElement *Pipeline::Element(const char *name) const {
    if (pipeline_ == nullptr) return nullptr;
    GstElement *element = gst_bin_get_by_name(GST_BIN(pipeline_), name);
    if (element != nullptr) gst_object_unref(element); // the bin keeps it
    return element;
}

void Pipeline::Handle(GstMessage *message) {
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        // Only the first error is kept, so later ones cannot hide its cause.
        if (error_.empty()) error_ = error->message;
        g_error_free(error);
        break;
    }
    case GST_MESSAGE_WARNING: {
        GError *error = nullptr;
        gst_message_parse_warning(message, &error, nullptr);
        warnings_.push_back(error->message);
        g_error_free(error);
        break;
    }
    case GST_MESSAGE_QOS: {
        GstFormat format;
        guint64 processed = 0, dropped = 0;
        gst_message_parse_qos_stats(message, &format, &processed, &dropped);
        if (format == GST_FORMAT_BUFFERS) drops_.push_back(dropped);
        break;
    }
    default:
        break;
    }
}

void Pipeline::DrainBus() {
    if (pipeline_ == nullptr) return;
    GstBus *bus = gst_element_get_bus(pipeline_);
    while (GstMessage *message = gst_bus_pop(bus)) {
        Handle(message);
        gst_message_unref(message);
    }
    gst_object_unref(bus);
}

bool Pipeline::WaitError(GstClockTime deadline) {
    if (pipeline_ == nullptr) return !error_.empty();
    GstBus *bus = gst_element_get_bus(pipeline_);
    // Nanoseconds to microseconds: the default 10 s puts the end 10,000,000 µs ahead.
    const gint64 end = g_get_monotonic_time() + gint64(deadline / GST_USECOND);
    while (error_.empty() && g_get_monotonic_time() < end) {
        // Pops in 100 ms slices so the end time is rechecked; the wait may overrun the deadline by
        // up to one slice.
        GstMessage *message = gst_bus_timed_pop(bus, 100 * GST_MSECOND);
        if (message == nullptr) continue;
        Handle(message);
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    return !error_.empty();
}

bool Pipeline::SetState(GstState state, GstClockTime deadline) {
    if (pipeline_ == nullptr) return false;
    if (gst_element_set_state(pipeline_, state) == GST_STATE_CHANGE_FAILURE) {
        DrainBus();
        return false;
    }
    const GstStateChangeReturn result =
        gst_element_get_state(pipeline_, nullptr, nullptr, deadline);
    DrainBus();
    // NO_PREROLL is what a live pipeline reports on reaching PAUSED, so it counts as success;
    // ASYNC after the deadline does not.
    return result == GST_STATE_CHANGE_SUCCESS || result == GST_STATE_CHANGE_NO_PREROLL;
}

bool Pipeline::Play() { return pipeline_ != nullptr && SetState(GST_STATE_PLAYING); }

GstSample *Pipeline::Pull(GstClockTime deadline) {
    if (sink_ == nullptr) return nullptr;
    GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), deadline);
    DrainBus();
    return sample;
}

Mapped::Mapped(GstSample *sample) {
    ok_ = sample != nullptr && gst_video_info_from_caps(&info_, gst_sample_get_caps(sample)) &&
          gst_video_frame_map(&frame_, &info_, gst_sample_get_buffer(sample), GST_MAP_READ);
}

Mapped::~Mapped() {
    if (ok_) gst_video_frame_unmap(&frame_);
}

const guint8 *Mapped::Line(int plane, int y) const {
    return static_cast<const guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(&frame_, plane)) +
           gsize(y) * GST_VIDEO_FRAME_PLANE_STRIDE(&frame_, plane);
}

} // namespace ztvtest
