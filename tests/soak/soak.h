// The soak test's shared state: boards, workers, seeded randomness and the
// bookkeeping of the requests each worker issued.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "ztv2_nt.h"
#include "ztv2_protocol.h"

namespace soak {

inline constexpr int kBoards = 2;
inline constexpr int kThreadsPerBoard = 2;
inline constexpr int kOperationsPerThread = 50000;
// Every so many operations the two threads of a board meet, and one of them
// changes what needs the board to itself: the pixel format, the standard, a
// reset, a continuous capture, a discarded queue.
inline constexpr int kPhaseLength = 300;
inline constexpr int kMaxPending = 4;

// The capture window stays within 64 x 48 at any resolution used here, so
// every frame of at least that size fits it.
inline constexpr int kMaxWindowWidth = 64, kMaxWindowHeight = 48;

// Deterministic pseudo-random numbers (splitmix64).
struct Random {
    uint64_t state;
};

inline uint64_t Next(Random &r) {
    uint64_t z = (r.state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A value in [low, high].
inline int32_t Pick(Random &r, int32_t low, int32_t high) {
    return low + int32_t(Next(r) % uint64_t(high - low + 1));
}

inline bool Chance(Random &r, int percent) { return Pick(r, 0, 99) < percent; }

struct Barrier {
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    unsigned generation = 0;
};

inline void Arrive(Barrier &b, int parties) {
    std::unique_lock<std::mutex> lock(b.mutex);
    const unsigned generation = b.generation;
    if (++b.waiting == parties) {
        b.waiting = 0;
        ++b.generation;
        b.changed.notify_all();
        return;
    }
    b.changed.wait(lock, [&] { return b.generation != generation; });
}

struct Board {
    int index = 0;
    GrabberRecord *grabber = nullptr;
    int16_t standard = 0;
    uint16_t format = ZTV_PIXEL_RGB24; // changed only between the two barriers
    Barrier barrier;
};

// What IsFinished must answer for a request at the end.
enum Expect : int8_t {
    kFinished,   // 1
    kEventEnded, // 1 (the event) or 2 (its timeout)
    kMayDiscard, // 1, or -2 when a KillQueue or Reset took it first
};

struct Issued {
    RequestHandle request;
    Expect expect;
    int16_t operation;
};

// The pixel formats, from the protocol's table.
#define SOAK_PIXEL_NAME_(NAME, name, code, bytes, planes) #NAME,
#define SOAK_PIXEL_TYPE_(NAME, name, code, bytes, planes) uint16_t(code),
inline const char *const kPixelNames[] = {ZTV_PIXEL_FORMATS(SOAK_PIXEL_NAME_)};
inline const uint16_t kPixelTypes[] = {ZTV_PIXEL_FORMATS(SOAK_PIXEL_TYPE_)};
#undef SOAK_PIXEL_NAME_
#undef SOAK_PIXEL_TYPE_

struct Worker {
    Board *board = nullptr;
    int id = 0;
    bool leader = false;
    Random random{};
    FrameRecord *frame = nullptr;
    uint16_t frameFormat = 0;
    Issued pending[kMaxPending] = {};
    int pendingCount = 0;
    std::vector<Issued> issued;
    uint32_t errorBits = 0;
    int operation = 0;
    long requests = 0, grabs = 0;
    int failures = 0;
};

// Reports a failure of the worker's current operation (the first ten).
void Fail(Worker &w, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Whether IsFinished's answer is one the request may end with.
bool Accepted(int16_t answer, Expect expect);
// A queued operation's handle: refused is a fault; a waited one must have
// finished; a NoWait one joins the pending requests.
void Queued(Worker &w, const char *what, RequestHandle request, uint16_t flags,
            Expect expect = kFinished);
// Waits for the oldest pending request, or polls it once.
void ResolveOldest(Worker &w, bool poll);
void Drain(Worker &w);
void MakeRoom(Worker &w);
uint16_t Flags(Worker &w);
// A frame in the board's format, at least as large as any window.
void NewFrame(Worker &w);
// Resolution and window that every frame here fits.
void BaseGeometry(Worker &w);

// The kinds of operation a worker issues.
void Grabs(Worker &w);
void QueuedSetters(Worker &w);
void WaitingSetters(Worker &w);
void Getters(Worker &w);
void InputsAndStrobes(Worker &w);
// Done by one thread of the board while the other waits between the
// barriers, with no request of either thread pending.
void Exclusive(Worker &w);

} // namespace soak
