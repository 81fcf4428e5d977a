/*
 * Runs all tests after Google Test and GStreamer take their flags.
 */
#include <gst/gst.h>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    gst_init(&argc, &argv);
    return RUN_ALL_TESTS();
}
