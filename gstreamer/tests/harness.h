// A pipeline with an appsink named "sink", driven from the test: samples
// are pulled with a deadline and the bus is read for errors and QoS messages,
// so that a failing element fails the test instead of hanging it.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <string>
#include <vector>

namespace ztvtest {

constexpr GstClockTime kDeadline = 10 * GST_SECOND;

class Pipeline {
  public:
    explicit Pipeline(const std::string &description);
    ~Pipeline();
    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;

    bool Play(); // to PLAYING; false (and error() set) when it fails
    // The next sample, or null after an error, EOS or the deadline.
    GstSample *Pull(GstClockTime deadline = kDeadline);
    // Sets the state and waits for it; false when that fails or takes longer
    // than the deadline.
    bool SetState(GstState state, GstClockTime deadline = kDeadline);
    // Reads the bus until an error message (true) or the deadline.
    bool WaitError(GstClockTime deadline = kDeadline);
    void DrainBus();

    GstElement *Element(const char *name) const;
    GstElement *pipeline() const { return pipeline_; }
    const std::string &error() const { return error_; }
    // QoS messages of the source seen so far: their dropped counts.
    const std::vector<guint64> &drops() const { return drops_; }
    const std::vector<std::string> &warnings() const { return warnings_; }

  private:
    void Handle(GstMessage *message);
    GstElement *pipeline_ = nullptr;
    GstElement *sink_ = nullptr;
    std::string error_;
    std::vector<guint64> drops_;
    std::vector<std::string> warnings_;
};

// A sample's frame mapped for reading (through its video meta when it has
// one); planes and strides as GStreamer sees them.
class Mapped {
  public:
    explicit Mapped(GstSample *sample);
    ~Mapped();
    bool ok() const { return ok_; }
    const GstVideoInfo &info() const { return info_; }
    const guint8 *Line(int plane, int y) const;
    int width() const { return GST_VIDEO_INFO_WIDTH(&info_); }
    int height() const { return GST_VIDEO_INFO_HEIGHT(&info_); }

  private:
    GstVideoInfo info_;
    GstVideoFrame frame_;
    bool ok_ = false;
};

} // namespace ztvtest
