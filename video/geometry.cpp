// Video type, capture window, resolutions, field count, video detect and
// pixel format. Window, resolution and detect changes stop continuous
// grabbing first; the library never restarts it.
#include "acquire/waiting.h"

// Each setter stops continuous grabbing before it sends, even when the board then refuses the
// value, and answers whatever the send answers. On the virtual board that is the value now in
// effect, or -1 when refused.
int16_t ZTV_CALL SetXResolution(GrabberRecord *grabber, int16_t value) {
    StopContinuousGrab(grabber);
    return SendSetXResolution(grabber, value);
}
int16_t ZTV_CALL SetYResolution(GrabberRecord *grabber, int16_t value) {
    StopContinuousGrab(grabber);
    return SendSetYResolution(grabber, value);
}
int16_t ZTV_CALL SetWidth(GrabberRecord *grabber, int16_t value) {
    StopContinuousGrab(grabber);
    return SendSetWidth(grabber, value);
}
int16_t ZTV_CALL SetHeight(GrabberRecord *grabber, int16_t value) {
    StopContinuousGrab(grabber);
    return SendSetHeight(grabber, value);
}
int16_t ZTV_CALL SetLeft(GrabberRecord *grabber, int16_t value) {
    StopContinuousGrab(grabber);
    return SendSetLeft(grabber, value);
}
int16_t ZTV_CALL SetTop(GrabberRecord *grabber, int16_t value) {
    StopContinuousGrab(grabber);
    return SendSetTop(grabber, value);
}
// On the virtual board, a forced standard that differs from the current one resets the resolution
// and window to the full picture and restarts the field clock.
int16_t ZTV_CALL SetVideoDetect(GrabberRecord *grabber, int16_t value) {
    StopContinuousGrab(grabber);
    return SendSetVideoDetect(grabber, value);
}

// Each getter sends one command and narrows the reply to 16 bits. Getters do not wait for the
// request queue or stop grabbing.
int16_t ZTV_CALL GetXResolution(GrabberRecord *grabber) {
    return Reply16(Command(kGetXResolution, ArgAddress(grabber)));
}
int16_t ZTV_CALL GetYResolution(GrabberRecord *grabber) {
    return Reply16(Command(kGetYResolution, ArgAddress(grabber)));
}
int16_t ZTV_CALL GetWidth(GrabberRecord *grabber) {
    return Reply16(Command(kGetWidth, ArgAddress(grabber)));
}
int16_t ZTV_CALL GetHeight(GrabberRecord *grabber) {
    return Reply16(Command(kGetHeight, ArgAddress(grabber)));
}
int16_t ZTV_CALL GetLeft(GrabberRecord *grabber) {
    return Reply16(Command(kGetLeft, ArgAddress(grabber)));
}
int16_t ZTV_CALL GetTop(GrabberRecord *grabber) {
    return Reply16(Command(kGetTop, ArgAddress(grabber)));
}
int16_t ZTV_CALL GetVideoDetect(GrabberRecord *grabber) {
    return Reply16(Command(kGetVideoDetect, ArgAddress(grabber)));
}
int16_t ZTV_CALL VideoType(GrabberRecord *grabber) {
    return Reply16(Command(kVideoType, ArgAddress(grabber)));
}

// Unlike the geometry setters, this does not stop continuous grabbing. The virtual board accepts
// only 1 and 2 and answers -1 for anything else.
int16_t ZTV_CALL SetFieldCount(GrabberRecord *grabber, int32_t count) {
    return Reply16(Command(kSetFieldCount, ArgAddress(grabber), Arg32(count)));
}

// The field count comes back as a 32-bit reply, unlike the 16-bit geometry getters.
int32_t ZTV_CALL GetFieldCount(GrabberRecord *grabber) {
    return Reply32(Command(kGetFieldCount, ArgAddress(grabber)));
}

// Always waits for its own request: there is no NoWait here.
int32_t ZTV_CALL ZTSetPixelFormat(GrabberRecord *grabber, uint16_t format) {
    // A zero handle means the board did not queue the format. Then nothing is waited for and 0 is
    // returned. Otherwise WaitFinished blocks on this handle with no deadline.
    const RequestHandle request = SendSetPixelFormat(grabber, format);
    if (request == 0) return 0;
    WaitFinished(grabber, request);
    return 1;
}

#ifndef _WIN32
// The second export name of the same entry point (the DLL's module definition
// names it there).
extern "C" int32_t SetPixelFormat(GrabberRecord *grabber, uint16_t format)
    __attribute__((alias("ZTSetPixelFormat")));
#endif
