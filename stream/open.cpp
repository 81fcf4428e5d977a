// Opening a stream: the checks of the configuration and the board, the ring
// of frames and the first grabs; and closing it.
#include <new>
#include <stdlib.h>
#include <string.h>

#include "ring.h"

namespace ztvs {

namespace {

// Frames the board never let go of. They stay allocated for the life of the
// process, since the board may still write them, and stay reachable here:
// kept on purpose, not lost.
struct Abandoned {
    FrameRecord *record;
    Abandoned *next;
};
std::atomic<Abandoned *> g_abandoned{nullptr};

// Pushes a frame record onto the lock-free stack headed by g_abandoned; if the node cannot be
// allocated, the record is simply not listed.
void Abandon(FrameRecord *record) {
    Abandoned *node = static_cast<Abandoned *>(malloc(sizeof(Abandoned)));
    if (node == nullptr) return; // still never freed, only no longer listed
    node->record = record;
    node->next = g_abandoned.load(std::memory_order_relaxed);
    // On failure compare_exchange_weak reloads the current head into node->next, so each retry
    // links the node to the newest head. The loop also absorbs the spurious failures the weak form
    // allows. Release ordering makes the node's fields visible to any thread that later loads the
    // head.
    while (!g_abandoned.compare_exchange_weak(node->next, node, std::memory_order_release,
                                              std::memory_order_relaxed)) {
    }
}

} // namespace

// The stream was built with placement new in calloc memory, so it is torn down by an explicit
// destructor call and free rather than delete.
void Destroy(ZtvStream *stream) {
    stream->~ZtvStream();
    free(stream);
}

// The queued slots and their request handles are copied under the lock, after closing is set. The
// waits, which can last up to the timeout, then run without the lock held. Slots are settled under
// the lock again afterwards.
ZtvStreamResult Stop(ZtvStream *stream, char *message, size_t size) {
    ZtvStreamResult result = ZTVS_OK;
    if (message != nullptr && size > 0) message[0] = '\0';
    RequestHandle requests[ZTVS_MAX_BUFFERS];
    unsigned order[ZTVS_MAX_BUFFERS];
    unsigned queued = 0;
    {
        Locked hold(stream->lock);
        stream->closing = true;
        for (; queued < stream->queueLength; ++queued) {
            // The queue is circular. With head h and length n, the grabs sit at positions h, h+1,
            // ... modulo ZTVS_MAX_BUFFERS, which is also the order in which they are waited for.
            order[queued] = stream->queue[(stream->queueHead + queued) % ZTVS_MAX_BUFFERS];
            requests[queued] = stream->slots[order[queued]].request;
        }
    }
    // KillQueue is only called when something is queued. Its failure is recorded, but the waits
    // below still run, since the board may yet end its requests.
    if (queued > 0 && KillQueue(stream->grabber) == 0) {
        result = ZTVS_ERROR_TRANSFER;
        Format(message, size, "the driver cannot be reached (KillQueue failed)");
    }
    // The board lets go of a frame once its request has ended, whatever the
    // outcome; a frame it may still write is never freed.
    bool released[ZTVS_MAX_BUFFERS] = {};
    unsigned kept = 0;
    // One deadline covers every queued frame, so the whole stop waits about one timeout, not one
    // timeout per frame.
    const uint64_t deadline = NowNs() + stream->timeoutNs;
    for (unsigned i = 0; i < queued; ++i) {
        int16_t answer = 0;
        uint64_t pendingNs = 0;
        char text[160];
        // anyEnd makes any ending answer, including a discard or an error, count as released.
        // Without watchCancel a cancel cannot cut the stop short. So a failure here means the
        // request was still pending at the deadline.
        released[i] = WaitFor(stream, requests[i], deadline, true, false, &answer, &pendingNs, text,
                              sizeof text) == ZTVS_OK;
        if (!released[i]) ++kept;
    }
    if (kept > 0) {
        char left[160];
        Format(left, sizeof left,
               "the board did not let go of %u frame%s within %u ms; left allocated so that it "
               "cannot write freed memory",
               kept, kept == 1 ? "" : "s", unsigned(stream->info.timeoutMs));
        // If KillQueue already failed, the message keeps that cause and appends the count of kept
        // frames; the result stays ZTVS_ERROR_TRANSFER.
        if (result == ZTVS_OK) {
            result = ZTVS_ERROR_TIMEOUT;
            Format(message, size, "%s", left);
        } else {
            Format(message, size, "the driver cannot be reached (KillQueue failed); %s", left);
        }
    }
    bool destroy = false;
    {
        Locked hold(stream->lock);
        for (unsigned i = 0; i < queued; ++i) {
            if (released[i]) continue;
            // Unreleased frames go to the abandoned list and become kGone, so the loop below does
            // not free them.
            Abandon(stream->slots[order[i]].record);
            stream->slots[order[i]].state = SlotState::kGone;
        }
        for (unsigned i = 0; i < stream->info.buffers; ++i) {
            Slot &s = stream->slots[i];
            // Held frames stay with the consumer. kGone ones were either just abandoned or already
            // freed.
            if (s.state == SlotState::kHeld || s.state == SlotState::kGone) continue;
            if (s.record != nullptr) FreeFrame(s.record);
            s.record = nullptr;
            s.state = SlotState::kGone;
        }
        stream->queueLength = 0;
        stream->closed = true;
        // With frames still held, the stream object is not destroyed here.
        destroy = stream->held == 0;
    }
    // After this the stream is gone, so neither Stop nor its callers may touch it again.
    if (destroy) Destroy(stream);
    return result;
}

namespace {

// Seconds between captures as a fraction, for a standard and a field count.
void Period(int16_t videoType, int16_t fields, uint32_t *numerator, uint32_t *denominator) {
    // PAL gives 1/25 s per frame; any other standard is treated as NTSC, at 1001/30000 s, about
    // 33.37 ms.
    if (videoType == ZTV_VIDEO_PAL) {
        *numerator = 1;
        *denominator = 25;
    } else {
        *numerator = 1001;
        *denominator = 30000;
    }
    // With one field, the board captures every field, so the rate doubles: PAL becomes 1/50 s and
    // NTSC 1001/60000 s.
    if (fields == 1) *denominator *= 2;
}

ZtvStreamResult CheckConfig(const ZtvStreamConfig *config, char *message, size_t size) {
    int bytes = 0, planes = 0;
    // The size is checked first, so later fields are only read from a structure at least as large
    // as this build's.
    if (config->size < sizeof(ZtvStreamConfig)) {
        Format(message, size,
               "the configuration's size is %u, not %u: fill it with "
               "ZtvStreamConfigInit",
               unsigned(config->size), unsigned(sizeof(ZtvStreamConfig)));
    } else if (config->buffers < 1 || config->buffers > ZTVS_MAX_BUFFERS) {
        Format(message, size, "buffers must be 1 to %d, not %u", ZTVS_MAX_BUFFERS,
               unsigned(config->buffers));
    } else if (config->timeoutMs < 1) {
        Format(message, size, "the timeout must be at least 1 ms");
    } else if (!FindPixelFormat(config->pixelType, &bytes, &planes)) {
        Format(message, size, "0x%04X is not a pixel format", unsigned(config->pixelType));
    } else if (config->width < 0 || config->height < 0) {
        Format(message, size, "the frame size %dx%d is negative", int(config->width),
               int(config->height));
    } else if ((config->flags & ~uint32_t(ZTVS_LATEST)) != 0) {
        // ZTVS_LATEST is the only flag accepted; any other bit fails.
        Format(message, size, "unknown flags 0x%X", unsigned(config->flags & ~ZTVS_LATEST));
    } else {
        // A width or height of 0 passes; Prepare reads it as the capture window's size.
        return ZTVS_OK;
    }
    return ZTVS_ERROR_ARGUMENT;
}

// Fails an open that has touched the board: discards what was queued, frees
// what can be freed and the stream object.
ZtvStreamResult Fail(ZtvStream *stream, ZtvStreamResult result, const char *text, char *message,
                     size_t size) {
    char stop[192];
    // The driver's reachability is recorded before Stop, because Stop may destroy the stream.
    // Nothing of the stream is used after it.
    const bool reached = KillQueue(stream->grabber) != 0;
    Stop(stream, stop, sizeof stop);
    // When the driver cannot be reached, Stop's own text is dropped and the result becomes
    // ZTVS_ERROR_TRANSFER, whatever the original cause.
    if (!reached) {
        Format(message, size, "the driver cannot be reached (KillQueue failed) after: %s", text);
        return ZTVS_ERROR_TRANSFER;
    }
    if (stop[0] != '\0')
        Format(message, size, "%s; %s", text, stop);
    else
        Format(message, size, "%s", text);
    // The original cause is returned even when Stop failed too; Stop's text is only appended to
    // the message.
    return result;
}

// Reads what the board captures into the stream's info; sets the format.
ZtvStreamResult Prepare(ZtvStream *stream, const ZtvStreamConfig *config, char *text, size_t size) {
    GrabberRecord *g = stream->grabber;
    // ZTSetPixelFormat waits for the board without a deadline: first make
    // sure the board finishes requests at all.
    const RequestHandle probe = Wait(g, ZTV_NOWAIT);
    char bits[96];
    // A handle of 0 means the board refused the request; CheckError's bits are added to the text.
    if (probe == 0) {
        DescribeBits(CheckError(g), bits, sizeof bits);
        Format(text, size, "the board refused a request%s", bits);
        return ZTVS_ERROR_REFUSED;
    }
    int16_t answer = 0;
    uint64_t pendingNs = 0;
    // This wait still paces with kDefaultFieldNs, since the standard is not read until below.
    const ZtvStreamResult waited = WaitFor(stream, probe, NowNs() + stream->timeoutNs, true, false,
                                           &answer, &pendingNs, text, size);
    if (waited != ZTVS_OK) return waited;
    // With anyEnd, negative answers come back as ZTVS_OK and are sorted here: a discard versus any
    // other failure to capture.
    if (answer < 0) {
        Format(text, size, "the board did not carry out a request (IsFinished answered %d)",
               int(answer));
        return answer == ZTV_FINISHED_DISCARDED ? ZTVS_ERROR_DISCARDED : ZTVS_ERROR_CAPTURE;
    }
    if (ZTSetPixelFormat(g, config->pixelType) == 0) {
        DescribeBits(CheckError(g), bits, sizeof bits);
        Format(text, size, "the board refused pixel format 0x%04X%s", unsigned(config->pixelType),
               bits);
        return ZTVS_ERROR_FORMAT;
    }
    ZtvStreamInfo &info = stream->info;
    info.windowWidth = GetWidth(g);
    const int16_t windowHeight = GetHeight(g);
    const int32_t fields = GetFieldCount(g);
    info.videoType = VideoType(g);
    if (info.windowWidth < 1 || windowHeight < 1 || (fields != 1 && fields != 2)) {
        Format(text, size, "the board reports a capture window of %dx%d and %d fields",
               int(info.windowWidth), int(windowHeight), int(fields));
        return ZTVS_ERROR_FORMAT;
    }
    info.fields = int16_t(fields);
    // One field covers half the window's lines, rounded up, so a height of 575 gives 288. Two
    // fields cover the full height.
    info.windowLines = fields == 2 ? windowHeight : int16_t((windowHeight + 1) / 2);
    info.width = config->width == 0 ? info.windowWidth : config->width;
    info.height = config->height == 0 ? info.windowLines : config->height;
    // A frame may be larger than the window but never smaller.
    if (info.width < info.windowWidth || info.height < info.windowLines) {
        Format(text, size, "frame %dx%d is smaller than the capture window %dx%d", int(info.width),
               int(info.height), int(info.windowWidth), int(info.windowLines));
        return ZTVS_ERROR_FORMAT;
    }
    Period(info.videoType, info.fields, &info.periodNumerator, &info.periodDenominator);
    // For PAL with one field this gives 1×10^9/50 = 20,000,000 ns. For NTSC with two fields it
    // gives 1001×10^9/30000 = 33,366,666 ns after integer division, and fieldNs becomes
    // 16,683,333.
    const uint64_t periodNs =
        uint64_t(info.periodNumerator) * 1000000000u / uint64_t(info.periodDenominator);
    stream->timeline.periodNs = periodNs;
    stream->fieldNs = info.fields == 2 ? periodNs / 2 : periodNs;
    stream->timeline.fieldNs = stream->fieldNs;
    return ZTVS_OK;
}

} // namespace

} // namespace ztvs

using namespace ztvs;

extern "C" {

// Checks the arguments and the configuration, builds the stream, probes the board and sets the
// format. It then allocates one frame per buffer and queues a grab on each. *stream is set only on
// success.
ZTVS_API ZtvStreamResult ZTV_CALL ZtvStreamOpen(GrabberRecord *grabber,
                                                const ZtvStreamConfig *config, ZtvStream **stream,
                                                char *message, size_t messageSize) {
    if (message != nullptr && messageSize > 0) message[0] = '\0';
    // On any failure *stream stays null.
    if (stream != nullptr) *stream = nullptr;
    if (grabber == nullptr || config == nullptr || stream == nullptr) {
        Format(message, messageSize, "a null grabber, configuration or stream pointer");
        return ZTVS_ERROR_ARGUMENT;
    }
    ZtvStreamResult result = CheckConfig(config, message, messageSize);
    if (result != ZTVS_OK) return result;

    // Zeroed memory and placement new; Destroy undoes both.
    void *memory = calloc(1, sizeof(ZtvStream));
    if (memory == nullptr) {
        Format(message, messageSize, "no memory for the stream");
        return ZTVS_ERROR_MEMORY;
    }
    ZtvStream *s = new (memory) ZtvStream;
    s->grabber = grabber;
    s->info.pixelType = config->pixelType;
    s->info.buffers = config->buffers;
    s->info.timeoutMs = config->timeoutMs;
    s->info.flags = config->flags;
    s->timeoutNs = uint64_t(config->timeoutMs) * 1000000u;
    // A field of NTSC paces the waits until Prepare sets the standard's own field.
    s->fieldNs = kDefaultFieldNs;

    char text[192];
    result = Prepare(s, config, text, sizeof text);
    if (result != ZTVS_OK) return Fail(s, result, text, message, messageSize);

    // No grab is queued yet, so an allocation failure frees the frames made so far and the stream
    // directly, without Fail.
    for (unsigned i = 0; i < s->info.buffers; ++i) {
        s->slots[i].record = AllocateBuffer(s->info.width, s->info.height, s->info.pixelType);
        if (s->slots[i].record == nullptr) {
            Format(message, messageSize, "no memory for %u frames of %dx%d",
                   unsigned(s->info.buffers), int(s->info.width), int(s->info.height));
            for (unsigned k = 0; k < i; ++k)
                FreeFrame(s->slots[k].record);
            Destroy(s);
            return ZTVS_ERROR_MEMORY;
        }
    }
    {
        // Queue needs the lock held.
        Locked hold(s->lock);
        for (unsigned i = 0; i < s->info.buffers; ++i) {
            if (!Queue(s, i)) {
                char bits[96];
                DescribeBits(CheckError(grabber), bits, sizeof bits);
                Format(text, sizeof text, "the board refused to queue a capture%s", bits);
                result = ZTVS_ERROR_REFUSED;
                // The first refusal stops queueing; Fail discards the grabs already queued.
                break;
            }
        }
    }
    if (result != ZTVS_OK) return Fail(s, result, text, message, messageSize);
    *stream = s;
    return ZTVS_OK;
}

ZTVS_API ZtvStreamResult ZTV_CALL ZtvStreamCloseWithMessage(ZtvStream *stream, char *message,
                                                            size_t messageSize) {
    if (message != nullptr && messageSize > 0) message[0] = '\0';
    // Closing a null stream does nothing and succeeds.
    if (stream == nullptr) return ZTVS_OK;
    {
        Locked hold(stream->lock);
        // closing is set by Stop, so a stream that Stop has begun on is rejected here instead of
        // being stopped twice.
        if (stream->closing) {
            Format(message, messageSize, "the stream is already closed");
            return ZTVS_ERROR_ARGUMENT;
        }
    }
    // Stop may destroy the stream, so it must not be used after this returns.
    return Stop(stream, message, messageSize);
}

ZTVS_API ZtvStreamResult ZTV_CALL ZtvStreamClose(ZtvStream *stream) {
    return ZtvStreamCloseWithMessage(stream, nullptr, 0);
}

} // extern "C"
