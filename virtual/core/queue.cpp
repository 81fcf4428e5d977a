// Each board's request queue: requests reach the head in order, are
// scheduled there, and finish at field boundaries; the history answers
// IsFinished for requests that have left the queue. What a request does on
// the way is its command's steps, found through the command table.
#include "machine.h"

namespace ztv::board {

namespace {

Request &Head(Board &b) { return b.queue[b.queueHead]; }

void Record(Board &b, uint32_t handle, int8_t state) {
    HistoryEntry &e = b.history[handle % kHistorySize];
    e.handle = handle;
    e.state = state;
}

// Sequence number of a handle: handles run kFirstHandle, ..., 0xFFFFFFFF,
// 1, 2, ... (0 skipped).
uint64_t HandleIndex(uint32_t handle) {
    return handle >= kFirstHandle ? handle - kFirstHandle : uint64_t(handle) + 15;
}

uint32_t NewHandle(Board &b) {
    const uint32_t h = b.nextHandle;
    b.nextHandle = b.nextHandle + 1 == 0 ? 1 : b.nextHandle + 1;
    ++b.issued;
    return h;
}

// Works out when the head request finishes, once it has reached the head.
void Schedule(Machine &m, Board &b, Request &r, bool atBlank) {
    r.scheduled = true;
    r.readyField = b.field;
    const Steps &steps = QueuedSteps(r.code);
    if (steps.schedule)
        steps.schedule(m, b, r, atBlank);
    else
        r.due = b.field + 1;
}

// Carries out a request at the start of the field `b.field`. Returns the
// IsFinished answer it ends with.
int8_t Complete(Machine &m, Board &b, Request &r, const char **outcome) {
    *outcome = "done";
    const Steps &steps = QueuedSteps(r.code);
    return steps.complete ? steps.complete(m, b, r, outcome) : int8_t(ZTV_FINISHED_DONE);
}

// Whether a capture lost one of its fields.
bool CaptureLost(const Machine &m, const Board &b, const Request &r) {
    for (uint64_t f = r.start; f < r.due; ++f)
        if (FieldDropped(m, b, f)) return true;
    return false;
}

void Pop(Board &b) {
    b.queueHead = (b.queueHead + 1) % kQueueSize;
    --b.queueLength;
}

} // namespace

void StopContinuous(Board &b) {
    b.continuous = false;
    b.stopAfterCapture = false;
}

uint8_t Inputs(const Board &b) {
    uint8_t in = b.outputs;
    for (int i = 0; i < kIoLines; ++i)
        if (b.ioType[i] == kIoInverted) in = uint8_t(in ^ (1u << i));
    return in;
}

int16_t RequestAnswer(const Board &b, uint32_t handle) {
    if (handle == 0) return b.queueLength == 0 ? 1 : 0;
    const HistoryEntry &e = b.history[handle % kHistorySize];
    if (e.handle == handle) return e.state;
    // Issued long ago: no longer pending, since the queue is shorter than
    // the history.
    if (b.issued > 0xFFFFFFFFull || HandleIndex(handle) < b.issued) return ZTV_FINISHED_DONE;
    return ZTV_FINISHED_UNKNOWN;
}

void ServeQueue(Machine &m, Board &b, bool atBlank) {
    while (b.queueLength > 0) {
        Request &r = Head(b);
        if (!r.scheduled) Schedule(m, b, r, atBlank);
        const Steps &steps = QueuedSteps(r.code);
        bool due = r.due <= b.field;
        if (steps.early && b.field > r.readyField && steps.early(b, r)) due = true;
        if (!due) return;
        // A capture that lost a field takes the next capture.
        if (steps.retry && CaptureLost(m, b, r)) {
            b.errors |= ZTV_ERROR_DROPPED;
            r.start = steps.retry(b, r);
            r.due = r.start + uint64_t(b.fieldCount);
            TraceEvent(m, b, "field lost; capture moved to field", r.handle, (long long)r.start);
            return;
        }
        const char *outcome;
        const int8_t state = Complete(m, b, r, &outcome);
        Record(b, r.handle, state);
        TraceFinished(m, b, r, outcome);
        Pop(b);
    }
}

// Only the head can have acted already, as it reached the head; what it
// started is undone first.
void Discard(Machine &m, Board &b) {
    if (b.queueLength > 0 && Head(b).scheduled) {
        const Steps &steps = QueuedSteps(Head(b).code);
        if (steps.discard) steps.discard(b, Head(b));
    }
    while (b.queueLength > 0) {
        Request &r = Head(b);
        Record(b, r.handle, ZTV_FINISHED_DISCARDED);
        TraceFinished(m, b, r, "discarded");
        Pop(b);
    }
}

int32_t Queue(Machine &m, Board &b, const CommandBlock &block) {
    if (b.queueLength >= kQueueSize) return 0;
    Request &r = b.queue[(b.queueHead + b.queueLength) % kQueueSize];
    r = Request{};
    r.handle = NewHandle(b);
    r.code = uint32_t(block.slot[0]);
    for (int i = 0; i < 5; ++i)
        r.args[i] = block.slot[2 + i];
    Record(b, r.handle, ZTV_FINISHED_PENDING);
    ++b.queueLength;
    const uint32_t handle = r.handle;
    if (b.queueLength == 1) {
        // Reaches the head at once; only the stop form with nothing running
        // can finish without waiting for a field boundary.
        Schedule(m, b, r, AtBlank(m, b));
        if (r.due <= b.field) ServeQueue(m, b, true);
    }
    return int32_t(handle);
}

} // namespace ztv::board
