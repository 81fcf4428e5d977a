// The stream's own state: the ring of frames, the order in which the board
// was given them, and what the consumer has seen.
#pragma once

#include <atomic>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "platform.h"
#include "timeline.h"
#include "ztv2_protocol.h"
#include "ztv2_stream.h"

namespace ztvs {

// Error bits after which the board has not written the frame: the frame is
// never handed over.
constexpr int32_t kNotWrittenBits = 0
#define ZTVS_NOT_WRITTEN_(NAME, name, bit, notWritten) | ((notWritten) ? (bit) : 0)
    ZTV_ERROR_BITS(ZTVS_NOT_WRITTEN_)
#undef ZTVS_NOT_WRITTEN_
    ;

// One field of NTSC, the pause of a wait before the standard is known.
constexpr uint64_t kDefaultFieldNs = 1001u * 1000000000ull / 60000u;

enum class SlotState : uint8_t {
    kIdle,   // allocated, neither queued nor held
    kQueued, // a grab on it is queued on the board
    kHeld,   // handed to the consumer
    kGone,   // freed, or left to the board (never freed)
};

struct Slot {
    FrameRecord *record = nullptr;
    RequestHandle request = 0;
    uint64_t queuedNs = 0; // when its grab was queued
    SlotState state = SlotState::kIdle;
};

} // namespace ztvs

struct ZtvStream {
    GrabberRecord *grabber = nullptr;
    ZtvStreamInfo info{};
    uint64_t fieldNs = 0; // one field of the standard, the pause when WaitVB does not wait
    uint64_t timeoutNs = 0;
    std::atomic<bool> cancelled{false};

    // Guarded by lock: the ring, the board's queue and the stream's end.
    mutable ztvs::Lock lock;
    ztvs::Slot slots[ZTVS_MAX_BUFFERS];
    ZtvStreamFrame frames[ZTVS_MAX_BUFFERS]{};
    uint16_t queue[ZTVS_MAX_BUFFERS] = {}; // slots in the order their grabs were queued
    unsigned queueHead = 0, queueLength = 0;
    unsigned held = 0;
    bool ended = false; // an error ended the stream; message says which
    ZtvStreamResult endResult = ZTVS_OK;
    ZtvStreamResult pending = ZTVS_OK; // a refused requeue, reported by the next Next
    bool closing = false;              // ZtvStreamClose has begun
    bool closed = false;               // ZtvStreamClose is done; held frames are freed on release
    ZtvStreamCounts counts{};
    char message[256] = {};
    char pendingMessage[160] = {};

    // The consumer's side: touched by Next only.
    ztvs::Timeline timeline;
    uint64_t sequence = 0;
    bool delivered = false;
};

namespace ztvs {

static_assert(std::atomic<bool>::is_always_lock_free, "Cancel must be a lock-free store");

// printf into a bounded buffer, always terminated; nothing for a null buffer.
void Format(char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void FormatV(char *buffer, size_t size, const char *format, va_list args);

// " (bits 0x0006: format, frame-size)" for CheckError bits, "" for none.
void DescribeBits(int32_t bits, char *buffer, size_t size);

// Whether a code is one of the pixel formats, with its bytes and planes.
bool FindPixelFormat(uint16_t code, int *bytesPerPixel, int *planes);

// How a wait for a request ends and paces itself.
struct WaitPlan {
    uint64_t deadlineNs = 0;                      // NowNs() past which a pending request times out
    uint32_t timeoutMs = 0;                       // the deadline as configured, for the message
    uint64_t fieldNs = kDefaultFieldNs;           // the pause when WaitVB does not pause
    const std::atomic<bool> *cancelled = nullptr; // ends the wait when set; null: never
    bool anyEnd = false; // any nonzero answer ends the wait successfully (the board let go)
};

// Waits, up to the plan's deadline, for the request to end, asking IsFinished
// and pausing in WaitVB between. *answer is IsFinished's last answer: on
// ZTVS_OK the positive one (with anyEnd, any nonzero one). *pendingNs is the
// time just before the last IsFinished that answered pending (0: none did,
// or the WaitVB after it answered without pausing, so that the host's clock
// cannot place the request's end).
// Otherwise the text of the failure is in message.
ZtvStreamResult WaitRequest(GrabberRecord *grabber, RequestHandle request, const WaitPlan &plan,
                            int16_t *answer, uint64_t *pendingNs, char *message, size_t size);

// WaitRequest on the stream's grabber, with its deadline and field; the
// stream's cancel is honoured only when watchCancel.
ZtvStreamResult WaitFor(ZtvStream *stream, RequestHandle request, uint64_t deadlineNs, bool anyEnd,
                        bool watchCancel, int16_t *answer, uint64_t *pendingNs, char *message,
                        size_t size);

// Queues a grab on a slot, appending it to the board's queue. Lock held.
bool Queue(ZtvStream *stream, unsigned slot);

// Ends the stream with an error: discards the board's queue and keeps the
// first error and its text. A failed KillQueue turns it into
// ZTVS_ERROR_TRANSFER. Returns the result the stream ended with.
ZtvStreamResult End(ZtvStream *stream, ZtvStreamResult result, const char *text);

// Discards the board's queue, waits for the board to let go of every queued
// frame and frees every frame the consumer does not hold. Returns the first
// error of the stop; text in message.
ZtvStreamResult Stop(ZtvStream *stream, char *message, size_t size);

// Frees the stream object (not its frames).
void Destroy(ZtvStream *stream);

} // namespace ztvs
