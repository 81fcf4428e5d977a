// Names and descriptions: results, error bits, pixel formats; the small
// accessors of a stream.
#include <stdio.h>
#include <string.h>

#include "layout.h"
#include "ring.h"

namespace ztvs {

// A null buffer or a zero size writes nothing; otherwise the last byte is forced to NUL, so the
// buffer always ends terminated and long text is cut silently.
void FormatV(char *buffer, size_t size, const char *format, va_list args) {
    if (buffer == nullptr || size == 0) return;
    vsnprintf(buffer, size, format, args);
    buffer[size - 1] = '\0';
}

// Variadic front end for FormatV; the same null and size rules hold.
void Format(char *buffer, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(buffer, size, format, args);
    va_end(args);
}

// For no bits it writes only a terminator; otherwise it writes text of the form " (bits 0x0005:
// <name>, <name>)" with a leading space, so callers can paste it straight after a sentence, as
// RequeueRefused does.
void DescribeBits(int32_t bits, char *buffer, size_t size) {
    if (size == 0) return;
    buffer[0] = '\0';
    if (bits == 0) return;
    size_t used = 0;
    auto append = [&](const char *text) {
        const int n = snprintf(buffer + used, size - used, "%s", text);
        // used never passes size - 1, so a later append still has at least one byte for its
        // terminator: with size 96 and used 90, a 10-character text writes 5 characters, returns
        // 10 and leaves used at 95.
        if (n > 0) used = used + size_t(n) < size ? used + size_t(n) : size - 1;
    };
    char head[40];
    // %04X pads to at least four digits, so bits 5 print as 0x0005; a negative value prints all
    // eight digits, which still fits in 40 bytes.
    snprintf(head, sizeof head, " (bits 0x%04X:", unsigned(bits));
    append(head);
    const char *separator = " ";
    // Each named bit is cleared from this copy; whatever is left produces a single "unknown",
    // however many bits remain.
    int32_t unnamed = bits;
#define ZTVS_NAME_BIT_(NAME, name, bit, notWritten)                                                \
    if (bits & (bit)) {                                                                            \
        append(separator);                                                                         \
        append(name);                                                                              \
        separator = ", ";                                                                          \
        unnamed &= ~(bit);                                                                         \
    }
    // Expands to one test per entry of ZTV_ERROR_BITS, so the names appear in that list's order.
    ZTV_ERROR_BITS(ZTVS_NAME_BIT_)
#undef ZTVS_NAME_BIT_
    if (unnamed != 0) {
        append(separator);
        append("unknown");
    }
    append(")");
}

// A linear search of ZTV_PIXEL_FORMATS; an unknown code returns false and leaves both outputs
// untouched.
bool FindPixelFormat(uint16_t code, int *bytesPerPixel, int *planes) {
#define ZTVS_FIND_FORMAT_(NAME, name, formatCode, bytes, planeCount)                               \
    if (code == (formatCode)) {                                                                    \
        *bytesPerPixel = (bytes);                                                                  \
        *planes = (planeCount);                                                                    \
        return true;                                                                               \
    }
    ZTV_PIXEL_FORMATS(ZTVS_FIND_FORMAT_)
#undef ZTVS_FIND_FORMAT_
    return false;
}

namespace {

// The rows follow ZTV_PIXEL_FORMATS order, which is the index order that ZtvPixelFormatAt hands
// out.
const ZtvPixelFormatInfo kFormats[] = {
#define ZTVS_FORMAT_ROW_(NAME, name, code, bytes, planes) {(code), (bytes), (planes), (name)},
    ZTV_PIXEL_FORMATS(ZTVS_FORMAT_ROW_)
#undef ZTVS_FORMAT_ROW_
};
// Keeps the bound that ZtvPixelFormatAt checks equal to the number of rows.
static_assert(sizeof kFormats / sizeof kFormats[0] == ZTV_PIXEL_FORMAT_COUNT,
              "one row per pixel format");

} // namespace

} // namespace ztvs

extern "C" {

// Fields not set here, width, height and flags among them, stay 0; size records sizeof the record,
// which layout.h pins at 20.
ZTVS_API void ZTV_CALL ZtvStreamConfigInit(ZtvStreamConfig *config, uint16_t pixelType) {
    if (config == nullptr) return;
    memset(config, 0, sizeof *config);
    config->size = sizeof *config;
    config->pixelType = pixelType;
    config->buffers = ZTVS_DEFAULT_BUFFERS;
    config->timeoutMs = ZTVS_DEFAULT_TIMEOUT_MS;
}

// Any value outside the listed cases, such as one cast from an int, answers "unknown".
ZTVS_API const char *ZTV_CALL ZtvStreamResultName(ZtvStreamResult result) {
    switch (result) {
    case ZTVS_OK:
        return "ok";
    case ZTVS_ERROR_ARGUMENT:
        return "argument";
    case ZTVS_ERROR_MEMORY:
        return "memory";
    case ZTVS_ERROR_FORMAT:
        return "format";
    case ZTVS_ERROR_REFUSED:
        return "refused";
    case ZTVS_ERROR_TIMEOUT:
        return "timeout";
    case ZTVS_ERROR_DISCARDED:
        return "discarded";
    case ZTVS_ERROR_TRANSFER:
        return "transfer";
    case ZTVS_ERROR_CAPTURE:
        return "capture";
    case ZTVS_ERROR_CANCELLED:
        return "cancelled";
    case ZTVS_ERROR_HELD:
        return "held";
    case ZTVS_ERROR_ENDED:
        return "ended";
    }
    return "unknown";
}

// Returns 0 for an index outside 0 to ZTV_PIXEL_FORMAT_COUNT - 1 or for a null info, and 1 after
// copying the row; the copied name still points at the table's string.
ZTVS_API int ZTV_CALL ZtvPixelFormatAt(int index, ZtvPixelFormatInfo *info) {
    if (index < 0 || index >= ZTV_PIXEL_FORMAT_COUNT || info == nullptr) return 0;
    *info = ztvs::kFormats[index];
    return 1;
}

ZTVS_API ZtvStreamResult ZTV_CALL ZtvStreamGetInfo(const ZtvStream *stream, ZtvStreamInfo *info) {
    if (stream == nullptr || info == nullptr) return ZTVS_ERROR_ARGUMENT;
    *info = stream->info;
    return ZTVS_OK;
}

ZTVS_API ZtvStreamResult ZTV_CALL ZtvStreamGetCounts(const ZtvStream *stream,
                                                     ZtvStreamCounts *counts) {
    if (stream == nullptr || counts == nullptr) return ZTVS_ERROR_ARGUMENT;
    // Holding the lock makes the copy a single snapshot of the counters that ZtvStreamNext updates
    // under the same lock.
    ztvs::Locked hold(stream->lock);
    *counts = stream->counts;
    return ZTVS_OK;
}

ZTVS_API const char *ZTV_CALL ZtvStreamMessage(const ZtvStream *stream) {
    // A null stream answers an empty string rather than null.
    if (stream == nullptr) return "";
    ztvs::Locked hold(stream->lock);
    // End writes the message only before it first sets ended, so the text behind the returned
    // pointer is already fixed when it becomes visible; the text lives inside the stream.
    return stream->ended ? stream->message : "";
}

ZTVS_API void ZTV_CALL ZtvStreamCancel(ZtvStream *stream) {
    // Only sets the flag, without the lock; ZtvStreamNext checks it on entry, and ZtvStreamResume
    // clears it.
    if (stream != nullptr) stream->cancelled.store(true, std::memory_order_release);
}

} // extern "C"
