// ztvsrc into fakesink against the bare C Grab loop, on the same board of the
// virtual board in stepped time (run under ztv-virtual), 640x480 GRAY8, in
// alternating rounds; prints both rates, their ratio (goal >= 0.8) and
// whether any buffer was a copy. The frame stream's own loop runs alongside,
// so that the element's share of the cost shows apart from the stream's. The program stands in
// front of the library's AllocateBuffer to learn every frame's pixel memory, and the sink compares
// each buffer's memory with it.
#include <gst/gst.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

#include "../../bench/median.h"
#include "ztv2_nt.h"
#include "ztv2_stream.h"

namespace {

constexpr int kFrames = 200, kRounds = 15;
using Clock = std::chrono::steady_clock;

std::mutex lock;
std::set<const void *> framePixels;
std::atomic<long> copies{0};

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Frames a second of Grab with a wait, one frame, the board's format GRAY8.
double GrabLoop() {
    GrabberRecord *g = AllocateFG(0);
    if (g == nullptr) return 0;
    ZTSetPixelFormat(g, ZTV_PIXEL_GRAY8);
    FrameRecord *frame = AllocateBuffer(640, 480, ZTV_PIXEL_GRAY8);
    Clock::time_point first;
    for (int i = 0; i < kFrames; i++) {
        Grab(g, frame, 0);
        if (i == 0) first = Clock::now();
    }
    const double seconds = Seconds(first, Clock::now());
    FreeFrame(frame);
    FreeFG(g);
    return (kFrames - 1) / seconds;
}

// Frames a second of the frame stream alone: next and release.
double StreamLoop() {
    GrabberRecord *g = AllocateFG(0);
    if (g == nullptr) return 0;
    ZtvStreamConfig config;
    ZtvStreamConfigInit(&config, ZTV_PIXEL_GRAY8);
    ZtvStream *stream = nullptr;
    double rate = 0;
    if (ZtvStreamOpen(g, &config, &stream, nullptr, 0) == ZTVS_OK) {
        Clock::time_point first;
        int i = 0;
        for (; i < kFrames; i++) {
            ZtvStreamFrame *frame = nullptr;
            if (ZtvStreamNext(stream, &frame) != ZTVS_OK) break;
            ZtvStreamRelease(stream, frame);
            if (i == 0) first = Clock::now();
        }
        if (i == kFrames) rate = (kFrames - 1) / Seconds(first, Clock::now());
        ZtvStreamClose(stream);
    }
    FreeFG(g);
    return rate;
}

struct Handoffs {
    int count = 0;
    Clock::time_point first, last;
};

void OnHandoff(GstElement *, GstBuffer *buffer, GstPad *, gpointer data) {
    Handoffs *h = static_cast<Handoffs *>(data);
    const Clock::time_point now = Clock::now();
    if (h->count++ == 0) h->first = now;
    h->last = now;
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        std::lock_guard<std::mutex> hold(lock);
        if (framePixels.count(map.data) == 0) copies++;
        gst_buffer_unmap(buffer, &map);
    }
}

// Frames a second through ztvsrc, from the first buffer to the last.
double Pipeline() {
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(
        ("ztvsrc num-buffers=" + std::to_string(kFrames) +
         " ! video/x-raw,format=GRAY8,width=640,height=480 ! fakesink name=sink sync=false "
         "signal-handoffs=true")
            .c_str(),
        &error);
    if (error != nullptr) {
        fprintf(stderr, "ztvsrc_bench: %s\n", error->message);
        g_error_free(error);
        return 0;
    }
    Handoffs handoffs;
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    g_signal_connect(sink, "handoff", G_CALLBACK(OnHandoff), &handoffs);
    gst_object_unref(sink);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *message = gst_bus_timed_pop_filtered(
        bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ended = message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message != nullptr) gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    if (!ended || handoffs.count != kFrames) {
        fprintf(stderr, "ztvsrc_bench: the pipeline delivered %d of %d frames\n", handoffs.count,
                kFrames);
        return 0;
    }
    return (kFrames - 1) / Seconds(handoffs.first, handoffs.last);
}

} // namespace

extern "C" FrameRecord *ZTV_CALL AllocateBuffer(int16_t width, int16_t height, uint16_t pixelType) {
    using Allocate = FrameRecord *(ZTV_CALL *)(int16_t, int16_t, uint16_t);
    static Allocate real = reinterpret_cast<Allocate>(dlsym(RTLD_NEXT, "AllocateBuffer"));
    FrameRecord *frame = real(width, height, pixelType);
    if (frame != nullptr && frame->planeCount == 1) {
        std::lock_guard<std::mutex> hold(lock);
        framePixels.insert(frame->pixels);
    }
    return frame;
}

int main(int argc, char **argv) {
    gst_init(&argc, &argv);
    InterfaceTable table;
    if (OpenLibrary(&table, int16_t(sizeof table)) <= 0) {
        fprintf(stderr, "ztvsrc_bench: no board (run under ztv-virtual --time stepped)\n");
        return 1;
    }
    std::vector<double> grab, stream, source, ratios, streamRatios;
    for (int round = 0; round < kRounds; round++) {
        const double c = GrabLoop(), f = StreamLoop(), s = Pipeline();
        if (c <= 0 || f <= 0 || s <= 0) return 1;
        grab.push_back(c);
        stream.push_back(f);
        source.push_back(s);
        ratios.push_back(s / c);
        streamRatios.push_back(s / f);
    }
    printf("C Grab loop   %8.1f frames/s (median of %d rounds of %d frames)\n", Median(&grab),
           kRounds, kFrames);
    printf("frame stream  %8.1f frames/s\n", Median(&stream));
    printf("ztvsrc        %8.1f frames/s\n", Median(&source));
    printf("ztvsrc / stream %6.3f\n", Median(&streamRatios));
    const double ratio = Median(&ratios);
    printf("ztvsrc / Grab %8.3f (goal >= 0.8: %s)\n", ratio, ratio >= 0.8 ? "ok" : "below goal");
    printf("copied buffers: %ld of %d (%s)\n", copies.load(), kRounds * kFrames,
           copies == 0 ? "zero copy" : "COPIES");
    CloseLibrary(0);
    return ratio >= 0.8 && copies == 0 ? 0 : 1;
}
