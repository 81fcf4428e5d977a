// Float settings and their counts: scales, truncation toward zero, limits,
// and every input defined (NaN, infinities, values beyond 32 bits). Results
// are compared bit for bit, so every form must agree exactly.
#include <string.h>

#include <limits>
#include <vector>

#include "library_fixture.h"

namespace {

using ConversionTest = LibraryTest;
// Tests how the float settings of brightness, hue, contrast, saturation, video level and strobe
// time become driver counts, and how counts become floats again. Each case scripts an accepted
// reply, calls the setter and reads the count back from the last block sent. Floats returned by
// setters and getters are checked against the values the counts stand for. g is the fake grabber
// passed to every call.
GrabberRecord *const g = FakeGrabber();

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The count the driver received in a slot, as a signed 32-bit value.
int32_t SentCount(int slot) { return int32_t(uint32_t(driver::Transfers().back().slot[slot])); }

// One input and the signed count it must produce in slot 2.
struct CountCase {
    float input;
    int32_t count;
};

// Brightness is 256 counts per unit, truncated toward zero and held to -128..127 (0.5 gives 128,
// held to 127; -0.1 gives -25.6, truncated to -25). Hue is -128 counts per 90 degrees in the same
// range, so 1.0 gives -1 and 0.7 gives 0. Contrast is 216 per unit, held to 0..511. NaN gives 0,
// and infinities give the limits.
TEST_F(ConversionTest, BrightnessHueContrast) {
    const struct {
        const char *name;
        decltype(&::SetBrightness) set;
        std::vector<CountCase> cases;
    } controls[] = {
        {"SetBrightness",
         ZTV_EXPORT(SetBrightness),
         {{0.5f, 127},
          {-0.5f, -128},
          {0.25f, 64},
          {-0.1f, -25},
          {0.0f, 0},
          {-0.0f, 0},
          {kNaN, 0},
          {kInf, 127},
          {-kInf, -128},
          {1e30f, 127},
          {-1e30f, -128},
          {8.4e6f, 127}}},
        {"SetHue",
         ZTV_EXPORT(SetHue),
         {{90.0f, -128},
          {-90.0f, 127},
          {45.0f, -64},
          {1.0f, -1},
          {0.7f, 0},
          {0.0f, 0},
          {-0.0f, 0},
          {kNaN, 0},
          {kInf, -128},
          {-kInf, 127},
          {1e10f, -128},
          {-1e10f, 127}}},
        {"SetContrast",
         ZTV_EXPORT(SetContrast),
         {{1.0f, 216},
          {2.5f, 511},
          {-1.0f, 0},
          {-0.0f, 0},
          {-1e30f, 0},
          {1e30f, 511},
          {kNaN, 0},
          {kInf, 511},
          {0.5f, 108}}},
    };
    for (const auto &control : controls) {
        for (const CountCase &c : control.cases) {
            SCOPED_TRACE(testing::Message() << control.name << " " << c.input);
            driver::Script({{true, 9}});
            // ZTV_NOWAIT keeps each call to its single request, so the last block is the setting's
            // own.
            EXPECT_EQ(control.set(g, c.input, ZTV_NOWAIT), 9u);
            EXPECT_EQ(SentCount(2), c.count);
        }
    }
}

// Here u is 254 and v is 180 counts per unit, truncated and held to 0..511 and 0..362. For example
// 0.004 gives u 1.016, truncated to 1, and v 0.72, truncated to 0.
TEST_F(ConversionTest, Saturation) {
    const struct {
        float input;
        int32_t u, v;
    } cases[] = {
        {1.0f, 254, 180}, {2.0f, 508, 360}, {3.0f, 511, 362},       {2.0153544f, 511, 362},
        {-0.5f, 0, 0},    {0.004f, 1, 0},   {kNaN, 0, 0},           {kInf, 511, 362},
        {-kInf, 0, 0},    {0.0f, 0, 0},     {2.0153542f, 511, 362}, {-0.0f, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        driver::Script({{true, 9}});
        ZTV_EXPORT(SetSaturation)(g, c.input, ZTV_NOWAIT);
        EXPECT_EQ(SentCount(2), c.u);
        EXPECT_EQ(SentCount(3), c.v);
    }
}

// The returned level is always count / 102.4. Input 1.0 gives 102 and 0.99609375, 2.5 is held at
// 255 (2.490234375), and zero, negatives and NaN give the floor count of 1.
TEST_F(ConversionTest, VideoLevel) {
    const struct {
        float input;
        int32_t count;
        float result;
    } cases[] = {
        {1.0f, 102, 0.99609375f},  {0.0f, 1, 0.009765625f},   {-3.0f, 1, 0.009765625f},
        {2.5f, 255, 2.490234375f}, {kNaN, 1, 0.009765625f},   {kInf, 255, 2.490234375f},
        {-kInf, 1, 0.009765625f},  {3e7f, 255, 2.490234375f}, {-0.0f, 1, 0.009765625f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        driver::Script({{true, 1}, {true, 1}}); // the rest poll, then accepted
        EXPECT_EQ(Bits(ZTV_EXPORT(SetVideoLevel)(g, c.input)), Bits(c.result));
        EXPECT_EQ(SentCount(2), c.count);
    }
}

// A strobe count is 15625 per second, held to 1..65535, and the setter returns count / 15625:
// 0.001 gives 15 and 0.00096. 0.00032 and 0.00064 give 4 and 9, one under the exact quotients, so
// any change in how the count is computed shows here.
TEST_F(ConversionTest, StrobeTimes) {
    const struct {
        float input;
        int32_t count;
        float result;
    } periods[] = {
        {0.000064f, 1, 6.3999998e-05f},
        {0.000128f, 2, 0.000128f},
        {0.000256f, 4, 0.000256f},
        {0.00032f, 4, 0.000256f},
        {0.00064f, 9, 0.000576f},
        {0.001f, 15, 0.0009599999757483602f},
        {1.0f, 15625, 1.0f},
        {4.2f, 65535, 4.194240093231201f},
        {0.0f, 1, 6.3999998e-05f},
        {-0.0f, 1, 6.3999998e-05f},
        {-1.0f, 1, 6.3999998e-05f},
        {kNaN, 1, 6.3999998e-05f},
        {kInf, 65535, 4.194240093231201f},
        {-kInf, 1, 6.3999998e-05f},
        {1e30f, 65535, 4.194240093231201f},
    };
    for (const auto &c : periods) {
        SCOPED_TRACE(c.input);
        driver::Script({{true, 1}});
        EXPECT_EQ(Bits(ZTV_EXPORT(SetStrobePeriod)(g, 2, c.input)), Bits(c.result));
        EXPECT_EQ(SentCount(3), c.count);
        EXPECT_EQ(driver::Transfers().back().code, 121u);
    }

    const struct {
        float input;
        int32_t count;
        float result;
    } doubles[] = {
        {-0.001f, 0, 0.0f},        {0.0f, 1, 6.3999998e-05f}, {-0.0f, 1, 6.3999998e-05f},
        {kNaN, 1, 6.3999998e-05f}, {-kInf, 0, 0.0f},          {1.0f, 15625, 1.0f},
    };
    // The double strobe differs at the low end: negative inputs give count 0 and 0.0, while 0,
    // -0.0 and NaN still give 1. The selector -1 is sent as 0xFFFF.
    for (const auto &c : doubles) {
        SCOPED_TRACE(c.input);
        driver::Script({{true, 1}});
        EXPECT_EQ(Bits(ZTV_EXPORT(SetDoubleStrobe)(g, -1, c.input)), Bits(c.result));
        EXPECT_EQ(SentCount(3), c.count);
        EXPECT_EQ(driver::Transfers().back().slot[2], 0xFFFFu) << "selector";
    }

    // The reply 0xFFFF0000 has low 16 bits of 0 and counts as refused, like the 0 after it, so
    // both setters return -1.0.
    driver::Script({{true, 0xFFFF0000u}, {true, 0}});
    EXPECT_EQ(ZTV_EXPORT(SetStrobePeriod)(g, 0, 1.0f), -1.0f) << "refused";
    EXPECT_EQ(ZTV_EXPORT(SetDoubleStrobe)(g, 0, 1.0f), -1.0f) << "refused";
}

// Getters reverse the scales: hue count 127 gives 127 × -90/128 = -89.296875, hue count 0 gives
// -0.0, and brightness -128 gives -0.5.
TEST_F(ConversionTest, Getters) {
    const struct {
        const char *name;
        decltype(&::GetHue) get;
        uint64_t reply;
        float result;
    } cases[] = {
        {"GetHue", ZTV_EXPORT(GetHue), uint64_t(uint32_t(-128)), 90.0f},
        {"GetHue", ZTV_EXPORT(GetHue), 127, -89.296875f},
        {"GetHue", ZTV_EXPORT(GetHue), 0, -0.0f},
        {"GetSaturation", ZTV_EXPORT(GetSaturation), 254, 1.0f},
        {"GetContrast", ZTV_EXPORT(GetContrast), 216, 1.0f},
        {"GetBrightness", ZTV_EXPORT(GetBrightness), uint64_t(uint32_t(-128)), -0.5f},
        {"GetVideoLevel", ZTV_EXPORT(GetVideoLevel), 255, 2.490234375f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.reply);
        driver::Script({{true, c.reply}});
        EXPECT_EQ(Bits(c.get(g)), Bits(c.result));
    }

    const struct {
        uint64_t reply;
        float result;
    } strobes[] = {
        {0xFFFFFFFF, -1.0f}, {0x80000000, -1.0f}, {0, 0.0f}, {15625, 1.0f}, {100000, 6.4f}};
    // Any negative strobe count reads as -1.0, and a large count is not held to 65535, so 100000
    // gives 6.4. Each iteration scripts one reply for each of the two getters.
    for (const auto &c : strobes) {
        driver::Script({{true, c.reply}, {true, c.reply}});
        EXPECT_EQ(Bits(ZTV_EXPORT(GetStrobePeriod)(g, 1)), Bits(c.result)) << c.reply;
        EXPECT_EQ(Bits(ZTV_EXPORT(GetDoubleStrobe)(g, 1)), Bits(c.result)) << c.reply;
    }
    EXPECT_EQ(driver::Codes().back(), 124u);
}

} // namespace
