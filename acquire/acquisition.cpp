// Grabbing, event waits and camera switching: queued operations.
#include "acquire/waiting.h"

// Sends the grab, then applies FinishQueued: a refused request returns 0 at once. Without
// ZTV_NOWAIT in flags, the call blocks in WaitFinished, which polls IsFinished once per vertical
// blank, and returns the request however the wait ended.
RequestHandle ZTV_CALL Grab(GrabberRecord *grabber, FrameRecord *frame, uint16_t flags) {
    return FinishQueued(grabber, SendGrab(grabber, frame, flags), flags);
}

// StopContinuousGrab calls this with a null frame, value 0 and flags 0, so the stop waits for its
// own request before returning.
RequestHandle ZTV_CALL GrabContinuous(GrabberRecord *grabber, FrameRecord *frame, int16_t value,
                                      uint16_t flags) {
    return FinishQueued(grabber, SendGrabContinuous(grabber, frame, value, flags), flags);
}

RequestHandle ZTV_CALL SwitchGrab(GrabberRecord *grabber, int32_t a, int32_t b, int32_t c,
                                  int32_t d, uint16_t flags) {
    return FinishQueued(grabber, SendSwitchGrab(grabber, a, b, c, d, flags), flags);
}

// Follows the same rule as Grab. With ZTV_NOWAIT, the caller can later pass the returned request
// to WaitFinished or IsFinished.
RequestHandle ZTV_CALL Wait(GrabberRecord *grabber, uint16_t flags) {
    return FinishQueued(grabber, SendWait(grabber, flags), flags);
}

RequestHandle ZTV_CALL WaitAnyEvent(GrabberRecord *grabber, int32_t a, int32_t b, int32_t c,
                                    uint16_t flags) {
    return FinishQueued(grabber, SendWaitAnyEvent(grabber, a, b, c, flags), flags);
}

RequestHandle ZTV_CALL WaitAllEvents(GrabberRecord *grabber, int32_t a, int32_t b, int32_t c,
                                     uint16_t flags) {
    return FinishQueued(grabber, SendWaitAllEvents(grabber, a, b, c, flags), flags);
}

RequestHandle ZTV_CALL SwitchCamera(GrabberRecord *grabber, uint16_t flags) {
    return FinishQueued(grabber, SendSwitchCamera(grabber, flags), flags);
}

RequestHandle ZTV_CALL SetCamera(GrabberRecord *grabber, int16_t camera, uint16_t flags) {
    return FinishQueued(grabber, SendSetCamera(grabber, camera, flags), flags);
}

// Reads back without queuing: the reply's 16-bit value is returned directly and nothing waits.
int16_t ZTV_CALL GetCamera(GrabberRecord *grabber) {
    return Reply16(Command(kGetCamera, ArgAddress(grabber)));
}

int16_t ZTV_CALL GetSwitch(GrabberRecord *grabber) {
    return Reply16(Command(kGetSwitch, ArgAddress(grabber)));
}
