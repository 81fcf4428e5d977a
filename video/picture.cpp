// Picture controls: floats at the interface, counts on the board, with fixed
// scales, truncation toward zero and limits; luma and chroma words pass
// through.
#include "acquire/waiting.h"
#include "channel/counts.h"

namespace {

// The single-precision saturation nearest 511.9 / 254; larger values are
// capped to it so that u stays within 511.
constexpr double kSaturationThreshold = 511.9 / 254.0;
constexpr float kSaturationCap = static_cast<float>(511.9 / 254.0);

} // namespace

// The level command is not queued. WaitFinished with handle 0 first waits until the board's queue
// is empty, so the new level does not overtake queued requests.
float ZTV_CALL SetVideoLevel(GrabberRecord *grabber, float level) {
    WaitFinished(grabber, 0);
    // Volts map to counts at 256 per 2.5 V. For example, 1.0 V gives 102.4, truncated to 102, and
    // the answer is 102 × 2.5 / 256 = 0.996 V. 0 V becomes 1 count and 3 V becomes 255 counts
    // (2.49 V).
    const int32_t count = LimitCount(TruncateToCount(level * 256.0 / 2.5), 1, 255);
    const int16_t accepted = SendSetVideoLevel(grabber, count);
    return accepted != 0 ? static_cast<float>(count * 2.5 / 256.0) : 0.0f;
}

float ZTV_CALL GetVideoLevel(GrabberRecord *grabber) {
    return static_cast<float>(double(SendGetVideoLevel(grabber)) * 2.5 / 256.0);
}

RequestHandle ZTV_CALL SetSaturation(GrabberRecord *grabber, float saturation, uint16_t flags) {
    // Example: a saturation of 3.0 is above the threshold and becomes the cap. The cap times 254
    // is about 511.9, which truncates to u = 511 and v ≈ 362.
    if (static_cast<double>(saturation) > kSaturationThreshold) saturation = kSaturationCap;
    // u and v use different scales, so 1.0 gives u = 254 and v = 180. Both are limited to 0 to
    // 511, which is the range the virtual board accepts.
    const int32_t u = LimitCount(TruncateToCount(saturation * 254.0), 0, 511);
    const int32_t v = LimitCount(TruncateToCount(saturation * 180.0), 0, 511);
    return FinishQueued(grabber, SendSetSaturation(grabber, u, v, flags), flags);
}

float ZTV_CALL GetSaturation(GrabberRecord *grabber) {
    // Only the u count is read back, so the value returned is u / 254. A capped setting therefore
    // reads back as about 2.012.
    return static_cast<float>(double(SendGetSaturation(grabber)) / 254.0);
}

RequestHandle ZTV_CALL SetHue(GrabberRecord *grabber, float hue, uint16_t flags) {
    // The scale is negative: 45 degrees gives -64 counts and reads back as 45. -90 gives 128,
    // which is limited to 127 and reads back as about -89.3.
    const int32_t count = LimitCount(TruncateToCount(hue * -128.0 / 90.0), -128, 127);
    return FinishQueued(grabber, SendSetHue(grabber, count, flags), flags);
}

float ZTV_CALL GetHue(GrabberRecord *grabber) {
    return static_cast<float>(double(SendGetHue(grabber)) * -90.0 / 128.0);
}

RequestHandle ZTV_CALL SetBrightness(GrabberRecord *grabber, float brightness, uint16_t flags) {
    // 0.25 gives 64 counts. 0.5 gives 128, which is limited to 127 and reads back as 0.496.
    const int32_t count = LimitCount(TruncateToCount(brightness * 256.0), -128, 127);
    return FinishQueued(grabber, SendSetBrightness(grabber, count, flags), flags);
}

float ZTV_CALL GetBrightness(GrabberRecord *grabber) {
    return static_cast<float>(double(SendGetBrightness(grabber)) / 256.0);
}

RequestHandle ZTV_CALL SetContrast(GrabberRecord *grabber, float contrast, uint16_t flags) {
    // 1.0 gives 216 counts. The largest setting, 511 counts, is about 2.366.
    const int32_t count = LimitCount(TruncateToCount(contrast * 216.0), 0, 511);
    return FinishQueued(grabber, SendSetContrast(grabber, count, flags), flags);
}

float ZTV_CALL GetContrast(GrabberRecord *grabber) {
    return static_cast<float>(double(SendGetContrast(grabber)) / 216.0);
}

int16_t ZTV_CALL SetChromaControl(GrabberRecord *grabber, int16_t value) {
    // The word is sent unchanged once the queue is empty. The virtual board refuses, with -1, any
    // bit outside its known kill and swap bits (chroma) or invert and low-pass bits (luma).
    WaitFinished(grabber, 0);
    return SendSetChromaControl(grabber, value);
}

int16_t ZTV_CALL GetChromaControl(GrabberRecord *grabber) {
    return Reply16(Command(kGetChromaControl, ArgAddress(grabber)));
}

int16_t ZTV_CALL SetLumaControl(GrabberRecord *grabber, int16_t value) {
    WaitFinished(grabber, 0);
    return SendSetLumaControl(grabber, value);
}

int16_t ZTV_CALL GetLumaControl(GrabberRecord *grabber) {
    return Reply16(Command(kGetLumaControl, ArgAddress(grabber)));
}
