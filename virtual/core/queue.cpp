// Each board's request queue: requests reach the head in order, are
// scheduled there, and finish at field boundaries; the history answers
// IsFinished for requests that have left the queue.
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

bool IsEventWait(uint32_t code) { return code == kWaitAnyEvent || code == kWaitAllEvents; }

// A SwitchGrab's frame handle: the low and high halves of the address in
// slots 4 and 5.
uintptr_t SwitchGrabFrame(const Request &r) {
    return uintptr_t(uint32_t(r.args[1])) |
           (sizeof(uintptr_t) > 4 ? uintptr_t(uint64_t(uint32_t(r.args[2])) << 16 << 16) : 0);
}

// Works out when the head request finishes, once it has reached the head.
void Schedule(Machine &m, Board &b, Request &r, bool atBlank) {
    r.scheduled = true;
    r.readyField = b.field;
    switch (r.code) {
    case kGrab:
        r.start = CaptureStart(b, b.field, atBlank);
        r.due = r.start + uint64_t(b.fieldCount);
        break;
    case kGrabContinuous:
        if (ArgAddress(r.args[0]) == 0) {
            // The stop form finishes at the end of the capture in progress.
            if (b.continuous && b.continuousStart <= b.field) {
                r.due = b.continuousStart + uint64_t(b.fieldCount);
                b.stopAfterCapture = true;
            } else {
                StopContinuous(b);
                r.due = b.field;
            }
        } else {
            b.continuous = true;
            b.stopAfterCapture = false;
            b.continuousFrame = ArgAddress(r.args[0]);
            b.continuousLeft = ArgU16(r.args[1]);
            b.continuousStart = CaptureStart(b, b.field, atBlank);
            r.start = b.continuousStart;
            r.due = r.start + uint64_t(b.fieldCount);
        }
        break;
    case kSwitchGrab: {
        b.camera = Arg16(r.args[0]);
        const uint64_t settle = uint64_t(Arg32(r.args[3]));
        r.start = CaptureStart(b, b.field + settle, atBlank && settle == 0);
        r.due = r.start + uint64_t(b.fieldCount);
        TraceEvent(m, b, "SwitchGrab: selected camera", r.handle, b.camera);
        break;
    }
    case kWaitAnyEvent:
    case kWaitAllEvents:
        // Checked at every field boundary; the timeout bounds it.
        r.due = Arg32(r.args[2]) > 0 ? b.field + uint64_t(Arg32(r.args[2])) : UINT64_MAX;
        break;
    default:
        r.due = b.field + 1;
        break;
    }
}

bool EventHappened(const Board &b, const Request &r) {
    const uint32_t mask = uint32_t(Arg32(r.args[0])) & 0xFF;
    const uint32_t levels = uint32_t(Arg32(r.args[1]));
    const uint32_t match = ~(uint32_t(Inputs(b)) ^ levels) & mask;
    return r.code == kWaitAnyEvent ? match != 0 : match == mask;
}

// Carries out a request at the start of the field `b.field`. Returns the
// IsFinished answer it ends with.
int8_t Complete(Machine &m, Board &b, Request &r, const char **outcome) {
    *outcome = "done";
    switch (r.code) {
    case kSetContrast:
        b.controls.contrast = Arg32(r.args[0]);
        break;
    case kSetBrightness:
        b.controls.brightness = Arg32(r.args[0]);
        break;
    case kSetHue:
        b.controls.hue = Arg32(r.args[0]);
        break;
    case kSetSaturation:
        b.controls.saturationU = Arg32(r.args[0]);
        b.controls.saturationV = Arg32(r.args[1]);
        break;
    case kSetCamera:
        b.camera = Arg16(r.args[0]);
        break;
    case kSwitchCamera:
        b.camera = int16_t((b.camera + 1) % kCameras);
        break;
    case kZTSetPixelFormat:
        b.format = ArgU16(r.args[0]);
        break;
    case kGrab:
    case kSwitchGrab: {
        const uintptr_t address = r.code == kGrab ? ArgAddress(r.args[0]) : SwitchGrabFrame(r);
        const int8_t delivered = Deliver(m, b, address, r.start);
        *outcome = delivered == ZTV_FINISHED_DONE ? "delivered" : "not delivered";
        // A frame that was not written is never reported finished.
        return delivered == ZTV_FINISHED_DONE ? int8_t(ZTV_FINISHED_DONE)
                                              : int8_t(ZTV_FINISHED_FAILED);
    }
    case kGrabContinuous:
        // The first capture of a start was delivered by the continuous
        // capture itself; the stop form ends here.
        if (ArgAddress(r.args[0]) == 0) *outcome = "stopped";
        break;
    case kWaitAnyEvent:
    case kWaitAllEvents:
        if (!EventHappened(b, r)) {
            *outcome = "timed out";
            return ZTV_FINISHED_TIMED_OUT;
        }
        *outcome = "event";
        break;
    default:
        break;
    }
    return ZTV_FINISHED_DONE;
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
        bool due = r.due <= b.field;
        if (IsEventWait(r.code) && b.field > r.readyField && EventHappened(b, r)) due = true;
        if (!due) return;
        // A grab whose capture lost a field takes the next capture.
        const bool start = r.code == kGrabContinuous && ArgAddress(r.args[0]) != 0;
        if (r.code == kGrab || r.code == kSwitchGrab || start) {
            bool dropped = false;
            for (uint64_t f = r.start; f < r.due; ++f)
                dropped = dropped || FieldDropped(m, b, f);
            if (dropped) {
                b.errors |= ZTV_ERROR_DROPPED;
                r.start =
                    start && b.continuous ? b.continuousStart : CaptureStart(b, b.field, true);
                r.due = r.start + uint64_t(b.fieldCount);
                TraceEvent(m, b, "field lost; capture moved to field", r.handle,
                           (long long)r.start);
                return;
            }
        }
        const char *outcome;
        const int8_t state = Complete(m, b, r, &outcome);
        Record(b, r.handle, state);
        TraceFinished(m, b, r, outcome);
        Pop(b);
    }
}

// Only the head can have acted already, as it reached the head: a start of
// continuous grabbing turned the capture on into its frame, a stop asked for
// the end of the capture in progress. Both are undone, so that the board
// writes nothing more into the frame of a discarded start (the application
// may free it) and a discarded stop leaves the capture running.
void Discard(Machine &m, Board &b) {
    if (b.queueLength > 0 && Head(b).scheduled && Head(b).code == kGrabContinuous) {
        if (ArgAddress(Head(b).args[0]) != 0)
            StopContinuous(b);
        else
            b.stopAfterCapture = false;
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
