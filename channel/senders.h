// The internal senders of commands 100-136, one per command code. Each takes
// its command's arguments in slot order, at their widths, sends one block and
// returns the reply in its command's form: a 16-bit or 32-bit value, or a
// request handle (0 = not queued). The operations that bear these commands'
// names do their own work around them (waiting, stopping continuous grabbing,
// converting units, managing records). Commands 1-40 have no internal sender:
// the exported operation of the same name sends each one itself.
#pragma once

#include "channel/command.h"
#include "ztv2_nt.h"

// Opening the library.
inline int16_t SendDriverStatus() { return Reply16(Command(kDriverStatus)); }
inline int16_t SendDriverVersion() { return Reply16(Command(kDriverVersion)); }

// Grabber handles. The board number is the one 16-bit first argument of the
// protocol. BoardFree takes the grabber handle, or on the failure path of
// AllocateFG, which has no record yet, the board token itself.
inline int32_t SendBoardAllocate(int16_t board) {
    return Reply32(Command(kBoardAllocate, Arg16(board)));
}
inline int16_t SendBoardFree(Slot grabberOrToken) {
    return Reply16(Command(kBoardFree, grabberOrToken));
}

// Queued operations: the reply is the request handle.
inline RequestHandle SendWait(GrabberRecord *grabber, uint16_t flags) {
    return ReplyU32(Command(kWait, ArgAddress(grabber), Arg16(flags)));
}
inline RequestHandle SendWaitAnyEvent(GrabberRecord *grabber, int32_t a, int32_t b, int32_t c,
                                      uint16_t flags) {
    return ReplyU32(
        Command(kWaitAnyEvent, ArgAddress(grabber), Arg32(a), Arg32(b), Arg32(c), Arg16(flags)));
}
inline RequestHandle SendWaitAllEvents(GrabberRecord *grabber, int32_t a, int32_t b, int32_t c,
                                       uint16_t flags) {
    return ReplyU32(
        Command(kWaitAllEvents, ArgAddress(grabber), Arg32(a), Arg32(b), Arg32(c), Arg16(flags)));
}
inline RequestHandle SendSwitchCamera(GrabberRecord *grabber, uint16_t flags) {
    return ReplyU32(Command(kSwitchCamera, ArgAddress(grabber), Arg16(flags)));
}
inline RequestHandle SendSetCamera(GrabberRecord *grabber, int16_t camera, uint16_t flags) {
    return ReplyU32(Command(kSetCamera, ArgAddress(grabber), Arg16(camera), Arg16(flags)));
}
inline RequestHandle SendGrab(GrabberRecord *grabber, FrameRecord *frame, uint16_t flags) {
    return ReplyU32(Command(kGrab, ArgAddress(grabber), ArgAddress(frame), Arg16(flags)));
}
inline RequestHandle SendGrabContinuous(GrabberRecord *grabber, FrameRecord *frame, int16_t value,
                                        uint16_t flags) {
    return ReplyU32(Command(kGrabContinuous, ArgAddress(grabber), ArgAddress(frame), Arg16(value),
                            Arg16(flags)));
}
inline RequestHandle SendSwitchGrab(GrabberRecord *grabber, int32_t a, int32_t b, int32_t c,
                                    int32_t d, uint16_t flags) {
    return ReplyU32(Command(kSwitchGrab, ArgAddress(grabber), Arg32(a), Arg32(b), Arg32(c),
                            Arg32(d), Arg16(flags)));
}
inline RequestHandle SendSetPixelFormat(GrabberRecord *grabber, uint16_t format) {
    return ReplyU32(Command(kZTSetPixelFormat, ArgAddress(grabber), Arg16(format)));
}

// Picture controls as counts; the getters' counts are signed.
inline RequestHandle SendSetContrast(GrabberRecord *grabber, int32_t count, uint16_t flags) {
    return ReplyU32(Command(kSetContrast, ArgAddress(grabber), Arg32(count), Arg16(flags)));
}
inline RequestHandle SendSetBrightness(GrabberRecord *grabber, int32_t count, uint16_t flags) {
    return ReplyU32(Command(kSetBrightness, ArgAddress(grabber), Arg32(count), Arg16(flags)));
}
inline RequestHandle SendSetHue(GrabberRecord *grabber, int32_t count, uint16_t flags) {
    return ReplyU32(Command(kSetHue, ArgAddress(grabber), Arg32(count), Arg16(flags)));
}
inline RequestHandle SendSetSaturation(GrabberRecord *grabber, int32_t u, int32_t v,
                                       uint16_t flags) {
    return ReplyU32(Command(kSetSaturation, ArgAddress(grabber), Arg32(u), Arg32(v), Arg16(flags)));
}
inline int32_t SendGetContrast(GrabberRecord *grabber) {
    return Reply32(Command(kGetContrast, ArgAddress(grabber)));
}
inline int32_t SendGetBrightness(GrabberRecord *grabber) {
    return Reply32(Command(kGetBrightness, ArgAddress(grabber)));
}
inline int32_t SendGetHue(GrabberRecord *grabber) {
    return Reply32(Command(kGetHue, ArgAddress(grabber)));
}
inline int32_t SendGetSaturation(GrabberRecord *grabber) {
    return Reply32(Command(kGetSaturation, ArgAddress(grabber)));
}
inline int16_t SendSetVideoLevel(GrabberRecord *grabber, int32_t count) {
    return Reply16(Command(kSetVideoLevel, ArgAddress(grabber), Arg32(count)));
}
inline int32_t SendGetVideoLevel(GrabberRecord *grabber) {
    return Reply32(Command(kGetVideoLevel, ArgAddress(grabber)));
}
inline int16_t SendSetChromaControl(GrabberRecord *grabber, int16_t value) {
    return Reply16(Command(kSetChromaControl, ArgAddress(grabber), Arg16(value)));
}
inline int16_t SendSetLumaControl(GrabberRecord *grabber, int16_t value) {
    return Reply16(Command(kSetLumaControl, ArgAddress(grabber), Arg16(value)));
}

// Strobe times as tick counts.
inline int16_t SendSetStrobePeriod(GrabberRecord *grabber, int16_t selector, int32_t count) {
    return Reply16(Command(kSetStrobePeriod, ArgAddress(grabber), Arg16(selector), Arg32(count)));
}
inline int16_t SendSetDoubleStrobe(GrabberRecord *grabber, int16_t selector, int32_t count) {
    return Reply16(Command(kSetDoubleStrobe, ArgAddress(grabber), Arg16(selector), Arg32(count)));
}
inline int32_t SendGetStrobePeriod(GrabberRecord *grabber, int16_t selector) {
    return Reply32(Command(kGetStrobePeriod, ArgAddress(grabber), Arg16(selector)));
}
inline int32_t SendGetDoubleStrobe(GrabberRecord *grabber, int16_t selector) {
    return Reply32(Command(kGetDoubleStrobe, ArgAddress(grabber), Arg16(selector)));
}

// Capture window, resolutions and video detection.
inline int16_t SendSetXResolution(GrabberRecord *grabber, int16_t value) {
    return Reply16(Command(kSetXResolution, ArgAddress(grabber), Arg16(value)));
}
inline int16_t SendSetYResolution(GrabberRecord *grabber, int16_t value) {
    return Reply16(Command(kSetYResolution, ArgAddress(grabber), Arg16(value)));
}
inline int16_t SendSetWidth(GrabberRecord *grabber, int16_t value) {
    return Reply16(Command(kSetWidth, ArgAddress(grabber), Arg16(value)));
}
inline int16_t SendSetHeight(GrabberRecord *grabber, int16_t value) {
    return Reply16(Command(kSetHeight, ArgAddress(grabber), Arg16(value)));
}
inline int16_t SendSetLeft(GrabberRecord *grabber, int16_t value) {
    return Reply16(Command(kSetLeft, ArgAddress(grabber), Arg16(value)));
}
inline int16_t SendSetTop(GrabberRecord *grabber, int16_t value) {
    return Reply16(Command(kSetTop, ArgAddress(grabber), Arg16(value)));
}
inline int16_t SendSetVideoDetect(GrabberRecord *grabber, int16_t value) {
    return Reply16(Command(kSetVideoDetect, ArgAddress(grabber), Arg16(value)));
}

// Digital I/O.
inline int16_t SendSetIOType(GrabberRecord *grabber, int16_t selector, int16_t value) {
    return Reply16(Command(kSetIOType, ArgAddress(grabber), Arg16(selector), Arg16(value)));
}
