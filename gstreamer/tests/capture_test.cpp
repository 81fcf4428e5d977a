// ztvsrc on the virtual board in stepped time: every format's colour bars,
// negotiation of sizes and fields, buffers that are the frames themselves and
// never change while held, lost captures, controls, and the errors a user
// meets. Run by the launcher; each suite has the board options it needs.
#include <gst/video/colorbalance.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "harness.h"
#include "render.h"
#include "ztv2_nt.h"

using ztvtest::Mapped;
using ztvtest::Pipeline;

namespace {

// Pixel memory of every frame the library allocated, seen by standing in
// for AllocateBuffer in front of the library.
std::mutex allocatedLock;
std::set<const void *> allocated;

struct Rgb {
    int r, g, b;
};
// White, yellow, cyan, green, magenta, red, blue, black.
constexpr Rgb kBars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                          {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

struct Yuv {
    int y, u, v;
};
Yuv ToYuv(const Rgb &c) {
    const double y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    auto clamp = [](double v) { return int(std::lround(std::clamp(v, 0.0, 255.0))); };
    return {clamp(y), clamp(128 + (c.b - y) * 0.5 / (1 - 0.114)),
            clamp(128 + (c.r - y) * 0.5 / (1 - 0.299))};
}

// The components of pixel x of line y as the board's scene defines them:
// R, G, B (at the format's depth) or Y, U, V.
std::vector<int> Pixel(const Mapped &m, int x, int y) {
    const guint8 *p = m.Line(0, y);
    auto word = [&](int at) { return p[2 * at] | p[2 * at + 1] << 8; };
    switch (GST_VIDEO_INFO_FORMAT(&m.info())) {
    case GST_VIDEO_FORMAT_GRAY8:
        return {p[x]};
    case GST_VIDEO_FORMAT_RGB16:
        return {word(x) >> 11, word(x) >> 5 & 63, word(x) & 31};
    case GST_VIDEO_FORMAT_RGB15:
        return {word(x) >> 10 & 31, word(x) >> 5 & 31, word(x) & 31};
    case GST_VIDEO_FORMAT_BGR:
        return {p[3 * x + 2], p[3 * x + 1], p[3 * x]};
    case GST_VIDEO_FORMAT_BGRx:
        return {p[4 * x + 2], p[4 * x + 1], p[4 * x]};
    case GST_VIDEO_FORMAT_YUY2:
        return {p[2 * x], p[4 * (x / 2) + 1], p[4 * (x / 2) + 3]};
    case GST_VIDEO_FORMAT_Y42B:
        return {p[x], m.Line(1, y)[x / 2], m.Line(2, y)[x / 2]};
    default:
        return {};
    }
}

std::vector<int> Expected(GstVideoFormat format, const Rgb &c) {
    const Yuv yuv = ToYuv(c);
    switch (format) {
    case GST_VIDEO_FORMAT_GRAY8:
        return {yuv.y};
    case GST_VIDEO_FORMAT_RGB16:
        return {c.r >> 3, c.g >> 2, c.b >> 3};
    case GST_VIDEO_FORMAT_RGB15:
        return {c.r >> 3, c.g >> 3, c.b >> 3};
    case GST_VIDEO_FORMAT_YUY2:
    case GST_VIDEO_FORMAT_Y42B:
        return {yuv.y, yuv.u, yuv.v};
    default:
        return {c.r, c.g, c.b};
    }
}

void ExpectNear(const std::vector<int> &got, const std::vector<int> &want,
                const std::string &what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_NEAR(got[i], want[i], 1) << what << " component " << i;
}

// Checks the eight bars at the middle of line y of a picture whose bars
// start at bar `first` and are barWidth wide.
void ExpectBars(const Mapped &m, int y, int first, int barWidth, const char *what) {
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&m.info());
    for (int k = first; k < 8; k++) {
        const int x = (k - first) * barWidth + barWidth / 2;
        if (x >= m.width()) break;
        ExpectNear(Pixel(m, x, y), Expected(format, kBars[k]),
                   std::string(what) + " " + gst_video_format_to_string(format) + " bar " +
                       std::to_string(k));
    }
}

std::string Caps(const char *format, int width = 0, int height = 0) {
    std::string caps = std::string("video/x-raw,format=") + format;
    if (width > 0) caps += ",width=" + std::to_string(width);
    if (height > 0) caps += ",height=" + std::to_string(height);
    return caps;
}

std::string Source(const std::string &properties, const std::string &caps) {
    return "ztvsrc name=src " + properties + " ! " + caps +
           " ! appsink name=sink sync=false max-buffers=1";
}

GstSample *First(Pipeline &p) {
    EXPECT_TRUE(p.Play()) << p.error();
    GstSample *sample = p.Pull();
    EXPECT_NE(sample, nullptr) << p.error();
    return sample;
}

const char *const kFormats[] = {"GRAY8", "RGB16", "RGB15", "BGR", "BGRx", "YUY2", "Y42B"};

} // namespace

// Stands in for the library's frame allocation to learn every frame's
// pixel memory; the program exports it, so the stream library calls it.
extern "C" FrameRecord *ZTV_CALL AllocateBuffer(int16_t width, int16_t height, uint16_t pixelType) {
    using Allocate = FrameRecord *(ZTV_CALL *)(int16_t, int16_t, uint16_t);
    static Allocate real = [] {
        void *library = dlopen(ZTV_LIBRARY_PATH, RTLD_LAZY | RTLD_NOLOAD);
        return library != nullptr ? reinterpret_cast<Allocate>(dlsym(library, "AllocateBuffer"))
                                  : nullptr;
    }();
    FrameRecord *frame = real != nullptr ? real(width, height, pixelType) : nullptr;
    if (frame != nullptr) {
        std::lock_guard<std::mutex> hold(allocatedLock);
        if (frame->planeCount == 3)
            for (auto *plane = static_cast<FrameRecord *>(frame->data); plane; plane = plane->next)
                allocated.insert(plane->pixels);
        else
            allocated.insert(frame->pixels);
    }
    return frame;
}

TEST(Stepped, EveryFormatDeliversTheColourBarsOfEachStandard) {
    for (const char *format : kFormats) {
        Pipeline p(Source("", Caps(format)));
        GstSample *sample = First(p);
        Mapped m(sample);
        ASSERT_TRUE(m.ok()) << format;
        EXPECT_EQ(m.width(), 640);
        EXPECT_EQ(m.height(), 480);
        EXPECT_EQ(GST_VIDEO_INFO_FPS_N(&m.info()), 30000);
        EXPECT_EQ(GST_VIDEO_INFO_FPS_D(&m.info()), 1001);
        EXPECT_EQ(GST_VIDEO_INFO_INTERLACE_MODE(&m.info()), GST_VIDEO_INTERLACE_MODE_INTERLEAVED);
        ExpectBars(m, 240, 0, 80, "NTSC");
        gst_sample_unref(sample);
    }
    // PAL: board 1's cameras, or the standard forced on board 0.
    for (const char *properties : {"board=1", "norm=pal"}) {
        Pipeline pal(Source(properties, Caps("YUY2")));
        GstSample *sample = First(pal);
        Mapped m(sample);
        ASSERT_TRUE(m.ok()) << properties;
        EXPECT_EQ(m.width(), 768);
        EXPECT_EQ(m.height(), 576);
        EXPECT_EQ(GST_VIDEO_INFO_FPS_N(&m.info()), 25);
        EXPECT_EQ(GST_VIDEO_INFO_FPS_D(&m.info()), 1);
        ExpectBars(m, 300, 0, 96, properties);
        gst_sample_unref(sample);
    }
}

// A smaller size is a centred window of the picture, or with scale=true the
// whole picture scaled; one field a capture has half the lines at twice the
// rate.
TEST(Stepped, SizesWindowsAndFieldsNegotiate) {
    struct Case {
        const char *properties, *format;
        int width, height, expectWidth, expectHeight, fpsN, firstBar, barWidth;
    } cases[] = {
        {"", "GRAY8", 320, 240, 320, 240, 30000, 2, 80},           // window from x = 160
        {"scale=true", "GRAY8", 320, 240, 320, 240, 30000, 0, 40}, // scaled
        {"fields=1", "BGRx", 0, 0, 640, 240, 60000, 0, 80},        // one field
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.properties) + " " + c.format + " " + std::to_string(c.width));
        Pipeline p(Source(c.properties, Caps(c.format, c.width, c.height)));
        GstSample *sample = First(p);
        Mapped m(sample);
        ASSERT_TRUE(m.ok());
        EXPECT_EQ(m.width(), c.expectWidth);
        EXPECT_EQ(m.height(), c.expectHeight);
        EXPECT_EQ(GST_VIDEO_INFO_FPS_N(&m.info()), c.fpsN);
        ExpectBars(m, m.height() / 2, c.firstBar, c.barWidth, "");
        gst_sample_unref(sample);
    }
    // A format the board does not have fails to negotiate, with an error.
    Pipeline p(Source("", Caps("I420")));
    EXPECT_FALSE(p.Play() && p.Pull(2 * GST_SECOND) != nullptr);
}

// Answers the allocation query at the sink as a peer that reads video metas.
GstPadProbeReturn AcceptVideoMeta(GstPad *, GstPadProbeInfo *info, gpointer) {
    GstQuery *query = GST_PAD_PROBE_INFO_QUERY(info);
    if (GST_QUERY_TYPE(query) != GST_QUERY_ALLOCATION) return GST_PAD_PROBE_OK;
    gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    return GST_PAD_PROBE_HANDLED;
}

// Odd sizes, whose lines are not GStreamer's default strides: a peer that
// reads video metas gets the frame itself with the board's strides, any
// other a copy in GStreamer's layout; both show the same picture, to the
// last line, which a misread stride would overrun.
TEST(Stepped, OddStridesReachAPeerByMetaOrCopy) {
    struct Case {
        const char *format;
        gint strides[3]; // the board's lines of a 333-pixel window
    } cases[] = {{"RGB16", {666}}, {"YUY2", {666}}, {"Y42B", {333, 167, 167}}};
    for (const Case &c : cases)
        for (bool meta : {true, false}) {
            SCOPED_TRACE(std::string(c.format) + (meta ? " with meta" : " copied"));
            {
                std::lock_guard<std::mutex> hold(allocatedLock);
                allocated.clear();
            }
            Pipeline p(Source("", Caps(c.format, 333, 101)));
            if (meta) {
                GstPad *pad = gst_element_get_static_pad(p.Element("sink"), "sink");
                gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, AcceptVideoMeta,
                                  nullptr, nullptr);
                gst_object_unref(pad);
            }
            GstSample *sample = First(p);
            ASSERT_NE(sample, nullptr);
            GstBuffer *buffer = gst_sample_get_buffer(sample);
            GstVideoMeta *videoMeta = gst_buffer_get_video_meta(buffer);
            GstMapInfo map;
            ASSERT_TRUE(gst_memory_map(gst_buffer_peek_memory(buffer, 0), &map, GST_MAP_READ));
            bool ours;
            {
                std::lock_guard<std::mutex> hold(allocatedLock);
                ours = allocated.count(map.data) == 1;
            }
            gst_memory_unmap(gst_buffer_peek_memory(buffer, 0), &map);
            EXPECT_EQ(ours, meta) << "zero copy exactly when the peer reads the meta";
            Mapped m(sample);
            ASSERT_TRUE(m.ok());
            for (guint i = 0; i < GST_VIDEO_INFO_N_PLANES(&m.info()); i++) {
                if (meta) {
                    ASSERT_NE(videoMeta, nullptr);
                    EXPECT_EQ(videoMeta->stride[i], c.strides[i]) << "plane " << i;
                } else {
                    EXPECT_EQ(videoMeta, nullptr);
                }
            }
            // The window starts at x = 153: cyan from x = 7, then green and
            // magenta, 80 pixels each.
            for (int y : {0, m.height() - 1})
                for (int bar = 2; bar <= 4; bar++)
                    ExpectNear(Pixel(m, 7 + (bar - 2) * 80 + 40, y),
                               Expected(GST_VIDEO_INFO_FORMAT(&m.info()), kBars[bar]),
                               "line " + std::to_string(y) + " bar " + std::to_string(bar));
            gst_sample_unref(sample);
        }
}

// Every buffer's memory is a frame's pixel memory as the library allocated
// it: no copy, for single-plane and three-plane formats.
TEST(Stepped, BuffersAreTheFramesPixelMemory) {
    for (const char *format : {"GRAY8", "Y42B"}) {
        {
            std::lock_guard<std::mutex> hold(allocatedLock);
            allocated.clear();
        }
        // Downstream holds at most three (the sink's queue, the test's
        // sample, the one being pushed), so five frames never run short.
        Pipeline p("ztvsrc buffers=5 ! " + Caps(format) +
                   " ! appsink name=sink sync=false max-buffers=1 enable-last-sample=false");
        ASSERT_TRUE(p.Play()) << p.error();
        std::set<const void *> seen;
        for (int i = 0; i < 8; i++) {
            GstSample *sample = p.Pull();
            ASSERT_NE(sample, nullptr) << p.error();
            GstBuffer *buffer = gst_sample_get_buffer(sample);
            const guint memories = gst_buffer_n_memory(buffer);
            EXPECT_EQ(memories, std::string(format) == "Y42B" ? 3u : 1u);
            for (guint k = 0; k < memories; k++) {
                GstMapInfo map;
                GstMemory *memory = gst_buffer_peek_memory(buffer, k);
                ASSERT_TRUE(gst_memory_map(memory, &map, GST_MAP_READ));
                std::lock_guard<std::mutex> hold(allocatedLock);
                EXPECT_EQ(allocated.count(map.data), 1u) << format << " buffer " << i;
                seen.insert(map.data);
                gst_memory_unmap(memory, &map);
            }
            gst_sample_unref(sample);
        }
        EXPECT_LE(seen.size(), std::string(format) == "Y42B" ? 15u : 5u) << "the ring's frames";
    }
}

// Buffers held by a slow consumer keep their pictures while the source goes
// on capturing into the rest of the ring, and the captures are consecutive;
// once the consumer holds all but one frame (two here and the sink's last
// sample), the source copies instead of stalling.
TEST(Stepped, HeldBuffersNeverChange) {
    Pipeline p(Source("camera=1 buffers=3", Caps("GRAY8")));
    ASSERT_TRUE(p.Play()) << p.error();
    struct Held {
        GstSample *sample;
        std::vector<guint8> copy;
    };
    std::vector<Held> held;
    auto pixels = [](GstSample *sample) {
        GstMapInfo map;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        gst_buffer_map(buffer, &map, GST_MAP_READ);
        std::vector<guint8> copy(map.data, map.data + map.size);
        gst_buffer_unmap(buffer, &map);
        return copy;
    };
    uint32_t previous = 0;
    for (int i = 0; i < 14; i++) {
        GstSample *sample = p.Pull();
        ASSERT_NE(sample, nullptr) << p.error();
        Mapped m(sample);
        uint32_t number = 0;
        int32_t field = 0;
        ASSERT_TRUE(ztv::render::DecodeStamp(m.Line(0, 0),
                                             GST_VIDEO_INFO_PLANE_STRIDE(&m.info(), 0), m.width(),
                                             m.height(), &number, &field));
        if (i > 0) {
            EXPECT_EQ(number, previous + 1) << "capture " << i;
        }
        previous = number;
        if (i < 2)
            held.push_back({sample, pixels(sample)});
        else
            gst_sample_unref(sample);
    }
    for (Held &h : held) {
        EXPECT_TRUE(h.copy == pixels(h.sample)) << "a held buffer changed";
        gst_sample_unref(h.sample);
    }
}

// The four controls reach the board before and while capturing, through
// the properties and the colour-balance channels, as does the camera; a
// camera without signal is reported.
TEST(Stepped, ControlsAndCameraReachTheBoard) {
    Pipeline p(Source("brightness=0.25", Caps("YUY2")));
    GstElement *src = p.Element("src");
    ASSERT_TRUE(p.Play()) << p.error();
    // Polls frames until the bar's Y, U, V are near the wanted ones.
    auto until = [&](int bar, Yuv want, const char *what) {
        std::vector<int> got;
        for (int i = 0; i < 6; i++) {
            GstSample *sample = p.Pull();
            EXPECT_NE(sample, nullptr) << p.error();
            if (sample == nullptr) return;
            Mapped m(sample);
            got = Pixel(m, bar * 80 + 40, 240);
            gst_sample_unref(sample);
            if (std::abs(got[0] - want.y) <= 1 && std::abs(got[1] - want.u) <= 1 &&
                std::abs(got[2] - want.v) <= 1)
                return;
        }
        ADD_FAILURE() << what << ": got " << got[0] << " " << got[1] << " " << got[2];
    };
    until(7, {64, 128, 128}, "brightness set before playing");

    GstColorBalance *balance = GST_COLOR_BALANCE(src);
    auto channel = [&](const char *label) -> GstColorBalanceChannel * {
        for (const GList *l = gst_color_balance_list_channels(balance); l; l = l->next)
            if (g_strcmp0(GST_COLOR_BALANCE_CHANNEL(l->data)->label, label) == 0)
                return GST_COLOR_BALANCE_CHANNEL(l->data);
        return nullptr;
    };
    ASSERT_NE(channel("CONTRAST"), nullptr);
    gst_color_balance_set_value(balance, channel("CONTRAST"), 108); // half
    EXPECT_EQ(gst_color_balance_get_value(balance, channel("CONTRAST")), 108);
    until(0, {255 / 2 + 64, 128, 128}, "contrast through the balance");

    const Yuv green = ToYuv(kBars[3]);
    gst_color_balance_set_value(balance, channel("SATURATION"), 0);
    until(3, {green.y / 2 + 64, 128, 128}, "saturation through the balance");
    gst_color_balance_set_value(balance, channel("SATURATION"), 254);
    g_object_set(src, "hue", 90.0, nullptr); // a quarter turn of U, V
    EXPECT_EQ(gst_color_balance_get_value(balance, channel("HUE")), 128);
    const double u = green.u - 128, v = green.v - 128;
    // Rotating (u, v) by +90 degrees gives (-v, u).
    until(3, {green.y / 2 + 64, int(std::lround(128 - v)), int(std::lround(128 + u))},
          "hue through the property");

    g_object_set(src, "camera", 3, nullptr); // no camera: black, flagged
    until(0, {64, 128, 128}, "camera 3");
    bool warned = false;
    for (const std::string &w : p.warnings())
        warned |= w.find("no-signal") != std::string::npos;
    EXPECT_TRUE(warned) << "no warning about the missing signal";
}

// Errors a user meets are errors on the bus with a clear text, never a hang.
TEST(Stepped, BoardsThatCannotBeUsedAreErrors) {
    struct Case {
        const char *pipeline, *message;
    } cases[] = {
        {"ztvsrc board=3 ! fakesink", "There is no board 3"},
        {"ztvsrc board=1 ! fakesink ztvsrc board=1 ! fakesink", "in use by another program"},
    };
    for (const Case &c : cases) {
        Pipeline p(c.pipeline);
        EXPECT_FALSE(p.SetState(GST_STATE_PLAYING) && !p.WaitError(2 * GST_SECOND)) << c.pipeline;
        p.WaitError(GST_SECOND);
        EXPECT_NE(p.error().find(c.message), std::string::npos) << p.error();
    }
}

// Lost fields: gaps in the capture sequence come with the DISCONT flag and a
// QoS message whose dropped count adds them up.
TEST(Lost, GapsAreDiscontinuitiesAndQosMessages) {
    Pipeline p(Source("camera=1", Caps("GRAY8")));
    ASSERT_TRUE(p.Play()) << p.error();
    guint64 previous = 0, gaps = 0;
    int discontinuities = 0;
    for (int i = 0; i < 60; i++) {
        GstSample *sample = p.Pull();
        ASSERT_NE(sample, nullptr) << p.error();
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        const guint64 offset = GST_BUFFER_OFFSET(buffer);
        const bool discont = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        if (i > 0) {
            EXPECT_EQ(discont, offset != previous + 1) << "buffer " << i;
            gaps += offset - previous - 1;
            discontinuities += discont;
        }
        previous = offset;
        gst_sample_unref(sample);
    }
    EXPECT_GT(discontinuities, 0);
    ASSERT_FALSE(p.drops().empty());
    EXPECT_EQ(p.drops().back(), gaps);
}

// Each fault of the board ends in an error message on the bus, within the
// element's timeout and no later: a board that stops finishing requests must
// never hold the element. The launcher injects the fault, the expected text
// comes with the test's name.
void ExpectFault(const char *message) {
    Pipeline p(Source("", Caps("GRAY8")));
    p.SetState(GST_STATE_PLAYING);
    EXPECT_TRUE(p.WaitError(5 * GST_SECOND)) << "no error";
    EXPECT_NE(p.error().find(message), std::string::npos) << p.error();
    EXPECT_TRUE(p.SetState(GST_STATE_NULL));
}
TEST(Fault, NoDevice) { ExpectFault("No frame-grabber device found"); }
TEST(Fault, FormatRefused) { ExpectFault("The board refused the format GRAY8 at 640x480"); }
TEST(Fault, CaptureRefused) { ExpectFault("Could not start capturing on board 0"); }
TEST(Fault, BoardStopsAnswering) { ExpectFault("Could not start capturing on board 0: timeout"); }
TEST(Fault, CameraRefused) { ExpectFault("Board 0 refused camera 0"); }

// A pipeline of the guide that ends in an appsink, read as an application
// reads it (the test script passes it in ZTVSRC_PIPELINE).
TEST(Documented, AppsinkPipelineDeliversPictures) {
    const char *description = g_getenv("ZTVSRC_PIPELINE");
    ASSERT_NE(description, nullptr);
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    GstElement *sink = nullptr;
    GstIterator *sinks = gst_bin_iterate_sinks(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    if (gst_iterator_next(sinks, &item) == GST_ITERATOR_OK)
        sink = GST_ELEMENT(g_value_dup_object(&item));
    g_value_unset(&item);
    gst_iterator_free(sinks);
    ASSERT_TRUE(sink != nullptr && GST_IS_APP_SINK(sink));
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    for (int i = 0; i < 10; i++) {
        GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
        ASSERT_NE(sample, nullptr);
        Mapped m(sample);
        ASSERT_TRUE(m.ok());
        EXPECT_EQ(GST_VIDEO_INFO_FORMAT(&m.info()), GST_VIDEO_FORMAT_BGR);
        ExpectBars(m, 240, 0, 80, "VideoCapture");
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
}
