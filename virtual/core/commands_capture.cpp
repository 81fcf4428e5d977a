// The capture commands and the event waits: their handlers check the
// arguments and queue them; their steps capture into frames, run and stop
// continuous grabbing, and watch the inputs, as the requests come to the
// head of the queue and finish.
#include "commands.h"

namespace ztv::board {

// --- Grab ------------------------------------------------------------------

// The reason a frame is refused, for the trace.
static void AppendRefusal(Call &c, uint32_t bad) {
    if (bad == ZTV_ERROR_FORMAT)
        trace::Append(c.detail, " [board delivers %s]", trace::PixelName(c.b.format));
    else if (bad == ZTV_ERROR_FRAME_SIZE)
        trace::Append(c.detail, " [frame smaller than the window]");
    else
        trace::Append(c.detail, " [bad frame record]");
}

// Grab and the start form of GrabContinuous: the frame is checked now, and
// read again when the capture is delivered.
static Reply GrabInto(Call &c, uint16_t flags, bool continuous) {
    const uintptr_t address = ArgAddress(c.s[2]);
    Frame frame;
    const uint32_t bad = CheckGrabFrame(c.m, c.b, address, frame);
    AppendFrame(c.detail, address, bad == ZTV_ERROR_BAD_RECORD ? nullptr : &frame);
    if (continuous) trace::Append(c.detail, ", captures=%d", ArgU16(c.s[3]));
    trace::Append(c.detail, ", ");
    trace::AppendFlags(c.detail, flags);
    if (bad) {
        AppendRefusal(c, bad);
        return Refused(c.b, bad, 0);
    }
    return Done(Queue(c.m, c.b, c.block));
}

Reply Grab(Call &c) { return GrabInto(c, ArgU16(c.s[3]), false); }

// A whole capture from the field where the request comes to the head: it
// finishes once its last field is over, and is delivered then.
static void ScheduleGrab(Machine &, Board &b, Request &r, bool atBlank) {
    r.start = CaptureStart(b, b.field, atBlank);
    r.due = r.start + uint64_t(b.fieldCount);
}

// A capture that lost a field takes the next whole one.
static uint64_t NextCapture(const Board &b, const Request &) {
    return CaptureStart(b, b.field, true);
}

static int8_t DeliverInto(Machine &m, Board &b, Request &r, uintptr_t address,
                          const char **outcome) {
    const int8_t delivered = Deliver(m, b, address, r.start);
    *outcome = delivered == ZTV_FINISHED_DONE ? "delivered" : "not delivered";
    // A frame that was not written is never reported finished.
    return delivered == ZTV_FINISHED_DONE ? int8_t(ZTV_FINISHED_DONE) : int8_t(ZTV_FINISHED_FAILED);
}

static int8_t CompleteGrab(Machine &m, Board &b, Request &r, const char **outcome) {
    return DeliverInto(m, b, r, ArgAddress(r.args[0]), outcome);
}

const Steps kGrabSteps = {&ScheduleGrab, &CompleteGrab, nullptr, nullptr, &NextCapture};

// --- SwitchGrab ------------------------------------------------------------

// A SwitchGrab's frame handle: the low and high halves of the address in
// its third and fourth arguments.
static uintptr_t SwitchGrabFrame(Slot low, Slot high) {
    return uintptr_t(uint32_t(low)) |
           (sizeof(uintptr_t) > 4 ? uintptr_t(uint64_t(uint32_t(high)) << 16 << 16) : 0);
}

Reply SwitchGrab(Call &c) {
    const int32_t camera = Arg32(c.s[2]);
    const uintptr_t address = SwitchGrabFrame(c.s[3], c.s[4]);
    const int32_t settle = Arg32(c.s[5]);
    trace::Append(c.detail, "camera=%d, ", camera);
    Frame frame;
    uint32_t bad = 0;
    if (camera < 0 || camera >= kCameras || settle < 0 || settle > kMaxSettle ||
        (sizeof(uintptr_t) == 4 && uint32_t(c.s[4]) != 0))
        bad = ZTV_ERROR_BAD_ARGUMENT;
    else
        bad = CheckGrabFrame(c.m, c.b, address, frame);
    AppendFrame(c.detail, address,
                bad & (ZTV_ERROR_FORMAT | ZTV_ERROR_FRAME_SIZE) || !bad ? &frame : nullptr);
    trace::Append(c.detail, ", settle=%d fields, ", settle);
    trace::AppendFlags(c.detail, ArgU16(c.s[6]));
    if (bad) return Refused(c.b, bad, 0);
    return Done(Queue(c.m, c.b, c.block));
}

static void ScheduleSwitchGrab(Machine &m, Board &b, Request &r, bool atBlank) {
    b.camera = Arg16(r.args[0]);
    const uint64_t settle = uint64_t(Arg32(r.args[3]));
    r.start = CaptureStart(b, b.field + settle, atBlank && settle == 0);
    r.due = r.start + uint64_t(b.fieldCount);
    TraceEvent(m, b, "SwitchGrab: selected camera", r.handle, b.camera);
}

static int8_t CompleteSwitchGrab(Machine &m, Board &b, Request &r, const char **outcome) {
    return DeliverInto(m, b, r, SwitchGrabFrame(r.args[1], r.args[2]), outcome);
}

const Steps kSwitchGrabSteps = {&ScheduleSwitchGrab, &CompleteSwitchGrab, nullptr, nullptr,
                                &NextCapture};

// --- GrabContinuous --------------------------------------------------------

Reply GrabContinuous(Call &c) {
    const uint16_t flags = ArgU16(c.s[4]);
    if (ArgAddress(c.s[2]) != 0) return GrabInto(c, flags, true);
    trace::Append(c.detail, "stop, ");
    trace::AppendFlags(c.detail, flags);
    return Done(Queue(c.m, c.b, c.block));
}

// The start form turns continuous capture on into its frame and finishes
// with its first capture; the stop form finishes at the end of the capture
// in progress, capturing nothing itself.
static void ScheduleGrabContinuous(Machine &, Board &b, Request &r, bool atBlank) {
    if (ArgAddress(r.args[0]) == 0) {
        if (b.continuous && b.continuousStart <= b.field) {
            r.due = b.continuousStart + uint64_t(b.fieldCount);
            b.stopAfterCapture = true;
        } else {
            StopContinuous(b);
            r.due = b.field;
        }
        r.start = r.due; // no fields of its own to lose
    } else {
        b.continuous = true;
        b.stopAfterCapture = false;
        b.continuousFrame = ArgAddress(r.args[0]);
        b.continuousLeft = ArgU16(r.args[1]);
        b.continuousStart = CaptureStart(b, b.field, atBlank);
        r.start = b.continuousStart;
        r.due = r.start + uint64_t(b.fieldCount);
    }
}

// The first capture of a start was delivered by the continuous capture
// itself.
static int8_t CompleteGrabContinuous(Machine &, Board &, Request &r, const char **outcome) {
    if (ArgAddress(r.args[0]) == 0) *outcome = "stopped";
    return ZTV_FINISHED_DONE;
}

// A discarded start writes nothing more into its frame (the application may
// free it); a discarded stop leaves the capture running.
static void DiscardGrabContinuous(Board &b, const Request &r) {
    if (ArgAddress(r.args[0]) != 0)
        StopContinuous(b);
    else
        b.stopAfterCapture = false;
}

// A start whose first capture lost a field waits for the continuous
// capture's next one.
static uint64_t NextContinuousCapture(const Board &b, const Request &r) {
    return b.continuous ? b.continuousStart : NextCapture(b, r);
}

const Steps kGrabContinuousSteps = {&ScheduleGrabContinuous, &CompleteGrabContinuous, nullptr,
                                    &DiscardGrabContinuous, &NextContinuousCapture};

// --- Event waits -----------------------------------------------------------

static Reply WaitEvent(Call &c) {
    trace::Append(c.detail, "inputs=0x%X, levels=0x%X, timeout=%d fields, ",
                  uint32_t(Arg32(c.s[2])), uint32_t(Arg32(c.s[3])), Arg32(c.s[4]));
    trace::AppendFlags(c.detail, ArgU16(c.s[5]));
    if (Arg32(c.s[4]) < 0) return Refused(c.b, ZTV_ERROR_BAD_ARGUMENT, 0);
    return Done(Queue(c.m, c.b, c.block));
}

// Event waits are checked at every field boundary; the timeout bounds them.
static void ScheduleWaitEvent(Machine &, Board &b, Request &r, bool) {
    r.due = Arg32(r.args[2]) > 0 ? b.field + uint64_t(Arg32(r.args[2])) : UINT64_MAX;
}

// The watched inputs (of the mask in the first argument) that are at the
// levels of the second.
static uint32_t AtLevel(const Board &b, const Request &r) {
    const uint32_t mask = uint32_t(Arg32(r.args[0])) & 0xFF;
    const uint32_t levels = uint32_t(Arg32(r.args[1]));
    return ~(uint32_t(Inputs(b)) ^ levels) & mask;
}

static int8_t EventOrTimeout(bool happened, const char **outcome) {
    *outcome = happened ? "event" : "timed out";
    return happened ? int8_t(ZTV_FINISHED_DONE) : int8_t(ZTV_FINISHED_TIMED_OUT);
}

static bool AnyEvent(const Board &b, const Request &r) { return AtLevel(b, r) != 0; }

static int8_t CompleteWaitAnyEvent(Machine &, Board &b, Request &r, const char **outcome) {
    return EventOrTimeout(AnyEvent(b, r), outcome);
}

Reply WaitAnyEvent(Call &c) { return WaitEvent(c); }

const Steps kWaitAnyEventSteps = {&ScheduleWaitEvent, &CompleteWaitAnyEvent, &AnyEvent, nullptr,
                                  nullptr};

static bool AllEvents(const Board &b, const Request &r) {
    return AtLevel(b, r) == (uint32_t(Arg32(r.args[0])) & 0xFF);
}

static int8_t CompleteWaitAllEvents(Machine &, Board &b, Request &r, const char **outcome) {
    return EventOrTimeout(AllEvents(b, r), outcome);
}

Reply WaitAllEvents(Call &c) { return WaitEvent(c); }

const Steps kWaitAllEventsSteps = {&ScheduleWaitEvent, &CompleteWaitAllEvents, &AllEvents, nullptr,
                                   nullptr};

} // namespace ztv::board
