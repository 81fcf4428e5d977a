// ztvsrc on the virtual board in real time: timestamps on the pipeline
// clock, state changes in the middle of a capture, a deadline that passes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "harness.h"

using ztvtest::Pipeline;

namespace {
const char *const kSource = "ztvsrc name=src ! video/x-raw,format=GRAY8,width=160,height=120 ! "
                            "appsink name=sink max-buffers=2";
}

// Captures are stamped one frame period apart on the running time, as the
// pipeline clock saw them, and each lasts one period.
TEST(Realtime, TimestampsFollowTheCaptures) {
    Pipeline p(kSource);
    ASSERT_TRUE(p.Play()) << p.error();
    std::vector<GstClockTime> stamps;
    std::vector<guint64> offsets;
    GstClockTime duration = 0;
    for (int i = 0; i < 12; i++) {
        GstSample *sample = p.Pull();
        ASSERT_NE(sample, nullptr) << p.error();
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        stamps.push_back(GST_BUFFER_PTS(buffer));
        offsets.push_back(GST_BUFFER_OFFSET(buffer));
        duration = GST_BUFFER_DURATION(buffer);
        // Not in the future of the pipeline's clock.
        GstClock *clock = gst_element_get_clock(p.pipeline());
        const GstClockTime now =
            gst_clock_get_time(clock) - gst_element_get_base_time(p.pipeline());
        gst_object_unref(clock);
        EXPECT_LE(GST_BUFFER_PTS(buffer), now);
        gst_sample_unref(sample);
    }
    EXPECT_EQ(duration, gst_util_uint64_scale(GST_SECOND, 1001, 30000));
    // Across the last ten buffers: as many periods as captures between them
    // (more than ten when a busy machine made the board lose some). Each
    // stamp is when the completion was seen, so a source that came back late
    // sees several finished captures at once and stamps them close together:
    // the span may fall short of the captures by a few periods, never exceed
    // them by more than the scheduling of one sighting.
    const double periods = double(stamps.back() - stamps[1]) / double(duration);
    const double captures = double(offsets.back() - offsets[1]);
    EXPECT_LE(periods, captures + 1.5);
    EXPECT_GE(periods, captures - 4.0);
    for (size_t i = 1; i < stamps.size(); i++)
        EXPECT_GT(stamps[i], stamps[i - 1]);
}

// PLAYING to PAUSED and back goes on capturing; PLAYING to NULL while the
// source waits for a capture, with a buffer still held, completes at once;
// the element starts again from NULL; and the held buffer stays as it was,
// also after the element is gone, and is freed last.
TEST(Realtime, StateChangesMidCaptureNeverHang) {
    auto p = std::make_unique<Pipeline>(kSource);
    ASSERT_TRUE(p->Play()) << p->error();
    GstSample *held = p->Pull();
    ASSERT_NE(held, nullptr) << p->error();
    GstMapInfo map;
    GstBuffer *buffer = gst_sample_get_buffer(held);
    ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
    const std::vector<guint8> copy(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);

    for (int round = 0; round < 2; round++) {
        ASSERT_TRUE(p->SetState(GST_STATE_PAUSED, 2 * GST_SECOND));
        ASSERT_TRUE(p->SetState(GST_STATE_PLAYING, 2 * GST_SECOND));
        GstSample *sample = p->Pull(2 * GST_SECOND);
        ASSERT_NE(sample, nullptr) << "no capture after PAUSED and PLAYING again: " << p->error();
        gst_sample_unref(sample);
    }
    g_usleep(10000); // in the middle of the next capture
    const gint64 start = g_get_monotonic_time();
    ASSERT_TRUE(p->SetState(GST_STATE_NULL, 2 * GST_SECOND));
    EXPECT_LT(g_get_monotonic_time() - start, 500000) << "microseconds to NULL";
    EXPECT_TRUE(p->error().empty()) << p->error();

    ASSERT_TRUE(p->Play()) << p->error();
    GstSample *again = p->Pull(2 * GST_SECOND);
    ASSERT_NE(again, nullptr) << "no capture after NULL and PLAYING again: " << p->error();
    gst_sample_unref(again);
    p.reset();

    g_usleep(100000); // three more fields on a board that must not write it
    ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
    EXPECT_EQ(0, memcmp(copy.data(), map.data, map.size));
    gst_buffer_unmap(buffer, &map);
    gst_sample_unref(held);
}

// A capture that cannot finish by its deadline is a timeout error.
TEST(Realtime, DeadlineIsATimeoutError) {
    Pipeline p("ztvsrc timeout=1 ! fakesink");
    p.SetState(GST_STATE_PLAYING);
    EXPECT_TRUE(p.WaitError());
    EXPECT_NE(p.error().find("Timeout: no capture from board 0 within 1 ms"), std::string::npos)
        << p.error();
}
