// The soak test's workers: reporting, the requests they keep pending, and
// their frames.
#include <stdarg.h>
#include <stdio.h>

#include "soak.h"

namespace soak {

namespace {
std::mutex g_reportMutex;
} // namespace

void Fail(Worker &w, const char *format, ...) {
    ++w.failures;
    if (w.failures > 10) return;
    std::lock_guard<std::mutex> lock(g_reportMutex);
    fprintf(stderr, "FAIL thread %d (board %d), operation %d: ", w.id, w.board->index, w.operation);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
}

bool Accepted(int16_t answer, Expect expect) {
    switch (expect) {
    case kFinished:
        return answer == 1;
    case kEventEnded:
        return answer == 1 || answer == 2;
    case kMayDiscard:
        return answer == 1 || answer == -2;
    }
    return false;
}

// A queued operation's handle: refused is a fault; a waited one must have
// finished; a NoWait one joins the pending requests.
void Queued(Worker &w, const char *what, RequestHandle request, uint16_t flags, Expect expect) {
    ++w.requests;
    if (request == 0) {
        Fail(w, "%s refused (CheckError 0x%X)", what, unsigned(CheckError(w.board->grabber)));
        return;
    }
    const Issued issued = {request, expect, int16_t(w.operation)};
    w.issued.push_back(issued);
    if (flags & ZTV_NOWAIT) {
        if (w.pendingCount < kMaxPending)
            w.pending[w.pendingCount++] = issued;
        else
            Fail(w, "no room for a pending request");
        return;
    }
    const int16_t finished = IsFinished(w.board->grabber, request);
    if (!Accepted(finished, expect))
        Fail(w, "%s waited, yet IsFinished(0x%08X) answers %d", what, request, finished);
}

// Waits for the oldest pending request, or polls it once.
void ResolveOldest(Worker &w, bool poll) {
    if (w.pendingCount == 0) return;
    const Issued oldest = w.pending[0];
    int16_t answer;
    if (poll) {
        answer = IsFinished(w.board->grabber, oldest.request);
        if (answer == 0) {
            WaitVB(w.board->grabber);
            return;
        }
    } else {
        answer = WaitFinished(w.board->grabber, oldest.request);
    }
    if (!Accepted(answer, oldest.expect))
        Fail(w, "request 0x%08X of operation %d ended with %d", oldest.request, oldest.operation,
             answer);
    for (int i = 1; i < w.pendingCount; ++i)
        w.pending[i - 1] = w.pending[i];
    --w.pendingCount;
}

void Drain(Worker &w) {
    while (w.pendingCount > 0)
        ResolveOldest(w, false);
}

void MakeRoom(Worker &w) {
    if (w.pendingCount == kMaxPending) ResolveOldest(w, false);
}

uint16_t Flags(Worker &w) {
    // NoWait about half the time; the other bits of the word are the driver's
    // and stay clear.
    return Chance(w.random, 50) ? ZTV_NOWAIT : 0;
}

// A frame in the board's format, at least as large as any window.
void NewFrame(Worker &w) {
    Drain(w); // no capture may still be headed for the old frame
    FreeFrame(w.frame);
    const uint16_t format = w.board->format;
    const int16_t width = int16_t(Pick(w.random, kMaxWindowWidth, kMaxWindowWidth + 32));
    const int16_t height = int16_t(Pick(w.random, kMaxWindowHeight, kMaxWindowHeight + 16));
    w.frame = AllocateBuffer(width, height, format);
    w.frameFormat = format;
    if (w.frame == nullptr) Fail(w, "AllocateBuffer(%d, %d, 0x%04X) failed", width, height, format);
}

// Resolution and window that every frame here fits.
void BaseGeometry(Worker &w) {
    GrabberRecord *g = w.board->grabber;
    const int16_t answers[] = {SetXResolution(g, 128), SetYResolution(g, 96), SetLeft(g, 0),
                               SetTop(g, 0),           SetWidth(g, 64),       SetHeight(g, 48)};
    const int16_t wanted[] = {128, 96, 0, 0, 64, 48};
    for (int i = 0; i < 6; ++i)
        if (answers[i] != wanted[i]) Fail(w, "geometry setter %d answered %d", i, answers[i]);
}

} // namespace soak
