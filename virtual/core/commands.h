// What the command handlers share: the call a handler serves, its answers,
// and the handlers and steps of the capture commands (commands_capture.cpp)
// that the command table in commands.cpp names.
#pragma once

#include "machine.h"

namespace ztv::board {

// One command on one board.
struct Call {
    Machine &m;
    Board &b;
    CommandBlock &block;
    trace::Line &detail;
    const Slot *s; // the block's slots
};

using Handler = Reply (*)(Call &);

inline Reply Done(int32_t value) { return {value, true}; }

inline Reply Refused(Board &b, uint32_t bits, int32_t answer) {
    b.errors |= bits;
    return Done(answer);
}

// --- commands_capture.cpp ------------------------------------------------
Reply Grab(Call &c);
Reply GrabContinuous(Call &c);
Reply SwitchGrab(Call &c);
Reply WaitAnyEvent(Call &c);
Reply WaitAllEvents(Call &c);
extern const Steps kGrabSteps;
extern const Steps kGrabContinuousSteps;
extern const Steps kSwitchGrabSteps;
extern const Steps kWaitAnyEventSteps;
extern const Steps kWaitAllEventsSteps;

} // namespace ztv::board
