// Waiting for captures, handing frames over and taking them back.
#include <string.h>

#include "ring.h"

namespace ztvs {

// Called with the stream's lock held. It submits the slot's record without waiting and appends the
// slot to the circular queue; a refused grab leaves the slot idle and off the queue, and the
// function returns false.
bool Queue(ZtvStream *stream, unsigned slot) {
    Slot &s = stream->slots[slot];
    // The time is read before Grab is called; ZtvStreamNext later passes it to LostBefore.
    const uint64_t now = NowNs();
    const RequestHandle r = Grab(stream->grabber, s.record, ZTV_NOWAIT);
    if (r == 0) {
        s.state = SlotState::kIdle;
        return false;
    }
    s.request = r;
    s.queuedNs = now;
    s.state = SlotState::kQueued;
    // The tail position wraps around: if ZTVS_MAX_BUFFERS were 8, head 6 and length 3 would put
    // the slot at 1.
    stream->queue[(stream->queueHead + stream->queueLength) % ZTVS_MAX_BUFFERS] = uint16_t(slot);
    ++stream->queueLength;
    return true;
}

// KillQueue runs first and outside the lock, even when the stream has already ended. Only the
// first End records its result and message, and later calls return that stored result. A failed
// KillQueue turns the result into ZTVS_ERROR_TRANSFER.
ZtvStreamResult End(ZtvStream *stream, ZtvStreamResult result, const char *text) {
    const bool reached = KillQueue(stream->grabber) != 0;
    Locked hold(stream->lock);
    if (stream->ended) return stream->endResult;
    if (!reached) {
        Format(stream->message, sizeof stream->message,
               "the driver cannot be reached (KillQueue failed) after: %s", text);
        result = ZTVS_ERROR_TRANSFER;
    } else {
        Format(stream->message, sizeof stream->message, "%s", text);
    }
    stream->endResult = result;
    stream->ended = true;
    return result;
}

namespace {

// Where a frame's planes are, from its record.
void DescribeFrame(ZtvStreamFrame &f, FrameRecord *record, uint16_t index) {
    // Zeroing leaves unused plane pointers null and their line sizes 0.
    memset(&f, 0, sizeof f);
    f.record = record;
    f.width = record->width;
    f.height = record->height;
    f.pixelType = record->pixelType;
    f.index = index;
    // A three-plane record holds a chain of per-plane records in data, walked through next. A
    // shorter chain leaves the remaining planes null, and each plane's line size is its width with
    // no byte factor.
    if (record->planeCount == 3) {
        FrameRecord *plane = static_cast<FrameRecord *>(record->data);
        for (int p = 0; p < 3 && plane != nullptr; ++p, plane = plane->next) {
            f.planes[p] = static_cast<uint8_t *>(plane->pixels);
            f.lineBytes[p] = uint32_t(plane->width);
        }
    } else {
        // An unknown format leaves bytes at 0, and so lineBytes at 0; a known one gives width
        // times bytes, so a width of 640 at 2 bytes gives 1280.
        int bytes = 0, planes = 0;
        FindPixelFormat(record->pixelType, &bytes, &planes);
        f.planes[0] = static_cast<uint8_t *>(record->pixels);
        f.lineBytes[0] = uint32_t(record->width) * uint32_t(bytes);
    }
}

// Keeps a refused requeue for the next Next to report. Lock held.
void RequeueRefused(ZtvStream *stream) {
    // Only the first refusal is kept until ZtvStreamNext ends the stream with it; later refusals
    // leave the stored message alone.
    if (stream->pending != ZTVS_OK) return;
    char bits[96];
    DescribeBits(CheckError(stream->grabber), bits, sizeof bits);
    stream->pending = ZTVS_ERROR_REFUSED;
    Format(stream->pendingMessage, sizeof stream->pendingMessage,
           "the board refused to queue a capture again%s", bits);
}

// The stream's answer once it has ended.
ZtvStreamResult Ended(const ZtvStream *stream) {
    // A stream ended by cancellation keeps answering ZTVS_ERROR_CANCELLED; any other end answers
    // ZTVS_ERROR_ENDED.
    return stream->endResult == ZTVS_ERROR_CANCELLED ? ZTVS_ERROR_CANCELLED : ZTVS_ERROR_ENDED;
}

} // namespace

} // namespace ztvs

using namespace ztvs;

extern "C" {

ZTVS_API ZtvStreamResult ZTV_CALL ZtvStreamNext(ZtvStream *stream, ZtvStreamFrame **frame) {
    // Cleared first, so every failing return leaves the caller's pointer null.
    if (frame != nullptr) *frame = nullptr;
    if (stream == nullptr || frame == nullptr) return ZTVS_ERROR_ARGUMENT;
    // A cancel returns here without ending the stream; ZtvStreamResume clears the flag.
    if (stream->cancelled.load(std::memory_order_acquire)) return ZTVS_ERROR_CANCELLED;

    // The oldest queued frame, and the newer ones latest mode may look at.
    RequestHandle requests[ZTVS_MAX_BUFFERS];
    unsigned order[ZTVS_MAX_BUFFERS];
    unsigned waiting = 0;
    {
        Locked hold(stream->lock);
        if (stream->closing) return ZTVS_ERROR_ENDED;
        if (stream->ended) return Ended(stream);
        // Nothing queued and nothing pending means the caller holds every buffer.
        if (stream->pending == ZTVS_OK && stream->queueLength == 0) return ZTVS_ERROR_HELD;
        if (stream->pending == ZTVS_OK) {
            // Latest mode considers the whole queue; otherwise only the oldest entry is
            // considered.
            const unsigned look = (stream->info.flags & ZTVS_LATEST) ? stream->queueLength : 1;
            for (; waiting < look; ++waiting) {
                // Slots and handles are copied under the lock, so the wait below runs without
                // holding it.
                order[waiting] = stream->queue[(stream->queueHead + waiting) % ZTVS_MAX_BUFFERS];
                requests[waiting] = stream->slots[order[waiting]].request;
            }
        }
    }
    // waiting stays 0 only when a refusal is pending, and the stream then ends with that stored
    // result and message; they are copied first because End takes the lock itself.
    if (waiting == 0) {
        char text[sizeof stream->pendingMessage];
        ZtvStreamResult pending;
        {
            Locked hold(stream->lock);
            memcpy(text, stream->pendingMessage, sizeof text);
            pending = stream->pending;
        }
        return End(stream, pending, text);
    }

    char text[192];
    int16_t answer = 0;
    uint64_t pendingNs = 0;
    // Only the oldest request is waited on, against a deadline of now plus the stream's timeout.
    const ZtvStreamResult waited = WaitFor(stream, requests[0], NowNs() + stream->timeoutNs, false,
                                           true, &answer, &pendingNs, text, sizeof text);
    const uint64_t seenNs = NowNs();
    // A cancel during the wait returns without ending the stream; any other failure ends the
    // stream with WaitFor's text.
    if (waited == ZTVS_ERROR_CANCELLED) return ZTVS_ERROR_CANCELLED;
    if (waited != ZTVS_OK) return End(stream, waited, text);

    // Latest mode: the newer frames that have finished too, in order.
    unsigned finished = 1;
    // Counting stops at the first newer request not reported finished, so the frames taken are
    // always a front part of the queue, in order.
    while (finished < waiting && IsFinished(stream->grabber, requests[finished]) > 0)
        ++finished;

    // One error read covers every frame finished in this call.
    const int32_t errors = CheckError(stream->grabber);
    if (errors & kNotWrittenBits) {
        char bits[96];
        DescribeBits(errors, bits, sizeof bits);
        Format(text, sizeof text, "the board finished a capture without writing it%s", bits);
        return End(stream, ZTVS_ERROR_CAPTURE, text);
    }

    uint32_t lost = 0;
    // Each finished frame adds the losses before it, and only the oldest, the one waited on,
    // passes pendingNs; the sum stops at 0xFFFFFFFF instead of wrapping.
    for (unsigned i = 0; i < finished; ++i) {
        const uint64_t queuedNs = stream->slots[order[i]].queuedNs;
        const uint32_t more =
            LostBefore(stream->timeline, queuedNs, i == 0 ? pendingNs : 0, seenNs);
        lost = lost + more < lost ? 0xFFFFFFFFu : lost + more;
    }
    // A dropped bit with no counted loss still reports one lost frame.
    if ((errors & ZTV_ERROR_DROPPED) && lost == 0) lost = 1;
    // Every finished frame except the newest is skipped, so 3 finished frames give skipped 2.
    const uint32_t skipped = finished - 1;

    // The newest finished frame is the one delivered.
    const unsigned index = order[finished - 1];
    ZtvStreamFrame &f = stream->frames[index];
    {
        Locked hold(stream->lock);
        // The queue drops all finished entries, and the skipped ones are submitted again at once;
        // a refusal there is stored as pending, so this call still delivers its frame.
        stream->queueHead = (stream->queueHead + finished) % ZTVS_MAX_BUFFERS;
        stream->queueLength -= finished;
        for (unsigned i = 0; i + 1 < finished; ++i) {
            if (!Queue(stream, order[i])) RequeueRefused(stream);
        }
        stream->slots[index].state = SlotState::kHeld;
        ++stream->held;
        DescribeFrame(f, stream->slots[index].record, uint16_t(index));
        // The first delivery is numbered lost plus skipped; each later one takes the previous
        // number plus 1 plus both, so previous 10, lost 2 and skipped 1 give 14.
        stream->sequence = (stream->delivered ? stream->sequence + 1 : 0) + lost + skipped;
        stream->delivered = true;
        f.sequence = stream->sequence;
        f.timestampNs = seenNs;
        f.lost = lost;
        f.skipped = skipped;
        f.errors = errors;
        ++stream->counts.delivered;
        stream->counts.lost += lost;
        stream->counts.skipped += skipped;
        if (errors != 0) ++stream->counts.flagged;
    }
    *frame = &f;
    return ZTVS_OK;
}

ZTVS_API ZtvStreamResult ZTV_CALL ZtvStreamRelease(ZtvStream *stream, ZtvStreamFrame *frame) {
    if (stream == nullptr || frame == nullptr) return ZTVS_ERROR_ARGUMENT;
    // The frame must be one of stream->frames below info.buffers, found by address arithmetic; a
    // pointer between records or past the end is an argument error.
    const uintptr_t first = uintptr_t(&stream->frames[0]);
    const uintptr_t at = uintptr_t(frame);
    if (at < first || (at - first) % sizeof(ZtvStreamFrame) != 0 ||
        (at - first) / sizeof(ZtvStreamFrame) >= stream->info.buffers)
        return ZTVS_ERROR_ARGUMENT;
    const unsigned index = unsigned((at - first) / sizeof(ZtvStreamFrame));
    bool destroy = false;
    ZtvStreamResult result = ZTVS_OK;
    {
        Locked hold(stream->lock);
        Slot &s = stream->slots[index];
        // A frame not held, such as one released twice, is refused.
        if (s.state != SlotState::kHeld) return ZTVS_ERROR_ARGUMENT;
        --stream->held;
        // Once the stream is closed, each record is freed as it comes back, and the release of the
        // last held frame destroys the stream outside the lock.
        if (stream->closed) {
            FreeFrame(s.record);
            s.record = nullptr;
            s.state = SlotState::kGone;
            destroy = stream->held == 0;
        } else if (stream->closing || stream->ended || stream->pending != ZTVS_OK) {
            // An ending, ended or refusal-pending stream parks the slot idle instead of queueing
            // it again.
            s.state = SlotState::kIdle;
        } else if (!Queue(stream, index)) {
            // The refusal is both returned now and stored, so ZtvStreamNext can end the stream
            // with it.
            RequeueRefused(stream);
            result = ZTVS_ERROR_REFUSED;
        }
    }
    // Destroy runs only after the lock scope ends, because the lock belongs to the stream.
    if (destroy) Destroy(stream);
    return result;
}

ZTVS_API ZtvStreamResult ZTV_CALL ZtvStreamResume(ZtvStream *stream) {
    if (stream == nullptr) return ZTVS_ERROR_ARGUMENT;
    Locked hold(stream->lock);
    if (stream->closing) return ZTVS_ERROR_ENDED;
    // Only the cancel flag is cleared: an ended stream stays ended and answers as ZtvStreamNext
    // would, and a closing stream answers ZTVS_ERROR_ENDED.
    stream->cancelled.store(false, std::memory_order_release);
    return stream->ended ? Ended(stream) : ZTVS_OK;
}

} // extern "C"
