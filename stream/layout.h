// The layouts of the stream's public records, as every binding reads them:
// plain C layouts of each form, pinned here so that a change shows.
#pragma once

#include <stddef.h>

#include "ztv2_stream.h"

namespace ztvs::layout {

// Pointer size, 4 or 8, which sets the span of every address-sized member below.
constexpr size_t kAddress = sizeof(void *);
// 64-bit members sit on 8-byte boundaries, except on 32-bit x86 outside
// Windows, whose C layout puts them on 4.
#if defined(_WIN32) || UINTPTR_MAX > 0xFFFFFFFFu
constexpr size_t kWide = 8;
#else
constexpr size_t kWide = 4;
#endif
// Rounds n up to a multiple of to: RoundUp(36, 8) is 40, while RoundUp(36, 4) stays 36.
constexpr size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

static_assert(sizeof(ZtvStreamConfig) == 20, "config record");
static_assert(offsetof(ZtvStreamConfig, pixelType) == 4 &&
                  offsetof(ZtvStreamConfig, buffers) == 6 &&
                  offsetof(ZtvStreamConfig, width) == 8 &&
                  offsetof(ZtvStreamConfig, height) == 10 &&
                  offsetof(ZtvStreamConfig, timeoutMs) == 12 &&
                  offsetof(ZtvStreamConfig, flags) == 16,
              "config fields");

static_assert(sizeof(ZtvStreamInfo) == 32, "info record");
static_assert(offsetof(ZtvStreamInfo, windowWidth) == 8 && offsetof(ZtvStreamInfo, fields) == 12 &&
                  offsetof(ZtvStreamInfo, videoType) == 14 &&
                  offsetof(ZtvStreamInfo, periodNumerator) == 16 &&
                  offsetof(ZtvStreamInfo, timeoutMs) == 24 && offsetof(ZtvStreamInfo, flags) == 28,
              "info fields");

// Offset of the 64-bit sequence: four address-sized words plus 20 bytes, padded to kWide, so 56 on
// 64-bit, 40 on 32-bit Windows and 36 on other 32-bit x86.
constexpr size_t kSequence = RoundUp(4 * kAddress + 20, kWide);
// The three plane pointers fill the words from kAddress to 4 * kAddress, and the three 4-byte line
// sizes end at 4 * kAddress + 12.
static_assert(offsetof(ZtvStreamFrame, planes) == kAddress &&
                  offsetof(ZtvStreamFrame, lineBytes) == 4 * kAddress &&
                  offsetof(ZtvStreamFrame, width) == 4 * kAddress + 12 &&
                  offsetof(ZtvStreamFrame, pixelType) == 4 * kAddress + 16 &&
                  offsetof(ZtvStreamFrame, index) == 4 * kAddress + 18,
              "frame fields before the sequence");
static_assert(offsetof(ZtvStreamFrame, sequence) == kSequence &&
                  offsetof(ZtvStreamFrame, timestampNs) == kSequence + 8 &&
                  offsetof(ZtvStreamFrame, lost) == kSequence + 16 &&
                  offsetof(ZtvStreamFrame, skipped) == kSequence + 20 &&
                  offsetof(ZtvStreamFrame, errors) == kSequence + 24 &&
                  offsetof(ZtvStreamFrame, reserved) == kSequence + 28,
              "frame fields from the sequence");
// The tail is rounded to kWide as well: 88 bytes on 64-bit, 72 on 32-bit Windows, 68 on other
// 32-bit x86.
static_assert(sizeof(ZtvStreamFrame) == RoundUp(kSequence + 32, kWide), "frame record");

// An 8-byte first field is followed by lost, skipped and flagged at 8-byte steps, filling 32 bytes
// with no padding.
static_assert(sizeof(ZtvStreamCounts) == 32 && offsetof(ZtvStreamCounts, lost) == 8 &&
                  offsetof(ZtvStreamCounts, skipped) == 16 &&
                  offsetof(ZtvStreamCounts, flagged) == 24,
              "counts record");

// The first field, bytesPerPixel and planes all fit in the first address-sized word, so name
// starts the second word and the record is exactly two words.
static_assert(offsetof(ZtvPixelFormatInfo, bytesPerPixel) == 2 &&
                  offsetof(ZtvPixelFormatInfo, planes) == 3 &&
                  offsetof(ZtvPixelFormatInfo, name) == kAddress &&
                  sizeof(ZtvPixelFormatInfo) == 2 * kAddress,
              "pixel format record");

// Results cross to bindings as 4-byte values, so an enum that the compiler made wider would fail
// here.
static_assert(sizeof(ZtvStreamResult) == 4, "results are C enums of int size");

} // namespace ztvs::layout
