#include "virtual/trace.h"

#include <stdarg.h>
#include <string.h>
#include <strings.h>

#include "channel/command_codes.h"
#include "ztv2_nt.h"

namespace ztv::trace {

namespace {

struct Name {
    uint32_t code;
    const char *name;
};

const Name kNames[] = {
    {kReadRevision, "ReadRevision"},
    {kReset, "Reset"},
    {kCheckError, "CheckError"},
    {kReadProtection, "ReadProtection"},
    {kReadSerial, "ReadSerial"},
    {kGetIOType, "GetIOType"},
    {kReadIO, "ReadIO"},
    {kWriteImmediateIO, "WriteImmediateIO"},
    {kWaitVB, "WaitVB"},
    {kIsFinished, "IsFinished"},
    {kKillQueue, "KillQueue"},
    {kSetFieldCount, "SetFieldCount"},
    {kGetFieldCount, "GetFieldCount"},
    {kSetHoldoffStart, "SetHoldoffStart"},
    {kSetHoldoffWidth, "SetHoldoffWidth"},
    {kSetHoldoffMask, "SetHoldoffMask"},
    {kSetDecisionPoint, "SetDecisionPoint"},
    {kSetDebounce, "SetDebounce"},
    {kVideoType, "VideoType"},
    {kGetXResolution, "GetXResolution"},
    {kGetYResolution, "GetYResolution"},
    {kGetWidth, "GetWidth"},
    {kGetHeight, "GetHeight"},
    {kGetLeft, "GetLeft"},
    {kGetTop, "GetTop"},
    {kGetSwitch, "GetSwitch"},
    {kGetCamera, "GetCamera"},
    {kGetChromaControl, "GetChromaControl"},
    {kGetLumaControl, "GetLumaControl"},
    {kGetVideoDetect, "GetVideoDetect"},
    {kGetHoldoffStart, "GetHoldoffStart"},
    {kGetHoldoffWidth, "GetHoldoffWidth"},
    {kGetHoldoffMask, "GetHoldoffMask"},
    {kGetDecisionPoint, "GetDecisionPoint"},
    {kGetDebounce, "GetDebounce"},
    {kTriggerStrobe, "TriggerStrobe"},
    {kSyncStrobe, "SyncStrobe"},
    {kFireStrobe, "FireStrobe"},
    {kGetModelNumber, "GetModelNumber"},
    {kDriverStatus, "DriverStatus"},
    {kBoardAllocate, "BoardAllocate"},
    {kBoardFree, "BoardFree"},
    {kWait, "Wait"},
    {kSetContrast, "SetContrast"},
    {kSetBrightness, "SetBrightness"},
    {kSetHue, "SetHue"},
    {kSetSaturation, "SetSaturation"},
    {kWaitAnyEvent, "WaitAnyEvent"},
    {kWaitAllEvents, "WaitAllEvents"},
    {kSwitchCamera, "SwitchCamera"},
    {kSetCamera, "SetCamera"},
    {kGetContrast, "GetContrast"},
    {kGetBrightness, "GetBrightness"},
    {kGetHue, "GetHue"},
    {kGetSaturation, "GetSaturation"},
    {kGrab, "Grab"},
    {kGrabContinuous, "GrabContinuous"},
    {kSwitchGrab, "SwitchGrab"},
    {kSetVideoLevel, "SetVideoLevel"},
    {kGetVideoLevel, "GetVideoLevel"},
    {kSetStrobePeriod, "SetStrobePeriod"},
    {kSetDoubleStrobe, "SetDoubleStrobe"},
    {kGetStrobePeriod, "GetStrobePeriod"},
    {kGetDoubleStrobe, "GetDoubleStrobe"},
    {kSetPixelFormat, "ZTSetPixelFormat"},
    {kSetXResolution, "SetXResolution"},
    {kSetYResolution, "SetYResolution"},
    {kSetWidth, "SetWidth"},
    {kSetHeight, "SetHeight"},
    {kSetLeft, "SetLeft"},
    {kSetTop, "SetTop"},
    {kSetChromaControl, "SetChromaControl"},
    {kSetLumaControl, "SetLumaControl"},
    {kSetVideoDetect, "SetVideoDetect"},
    {kSetIOType, "SetIOType"},
    {kDriverVersion, "DriverVersion"},
};

} // namespace

const char *CommandName(uint32_t code) {
    for (const Name &n : kNames)
        if (n.code == code) return n.name;
    return nullptr;
}

int32_t CommandCode(const char *name, size_t length) {
    if (length == 0) return -1;
    bool digits = true;
    for (size_t i = 0; i < length; ++i)
        digits = digits && name[i] >= '0' && name[i] <= '9';
    if (digits) {
        if (length > 4) return -1;
        int32_t code = 0;
        for (size_t i = 0; i < length; ++i)
            code = code * 10 + (name[i] - '0');
        return CommandName(uint32_t(code)) != nullptr ? code : -1;
    }
    for (const Name &n : kNames)
        if (strlen(n.name) == length && strncasecmp(n.name, name, length) == 0)
            return int32_t(n.code);
    // The pixel-format command is also known by its short name.
    if (length == 14 && strncasecmp(name, "SetPixelFormat", length) == 0) return kSetPixelFormat;
    return -1;
}

const char *PixelName(uint16_t code) {
    switch (code) {
    case ZTV_PIXEL_GRAY8:
        return "GRAY8";
    case ZTV_PIXEL_RGB565:
        return "RGB565";
    case ZTV_PIXEL_RGB24:
        return "RGB24";
    case ZTV_PIXEL_RGB555:
        return "RGB555";
    case ZTV_PIXEL_RGB32:
        return "RGB32";
    case ZTV_PIXEL_YUV422:
        return "YUV422";
    case ZTV_PIXEL_YUV422P:
        return "YUV422P";
    default:
        return nullptr;
    }
}

void Clear(Line &line) {
    line.text[0] = 0;
    line.length = 0;
}

void Append(Line &line, const char *format, ...) {
    if (line.length >= sizeof line.text - 1) return;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(line.text + line.length, sizeof line.text - line.length, format, args);
    va_end(args);
    if (n > 0) {
        line.length += size_t(n);
        if (line.length > sizeof line.text - 1) line.length = sizeof line.text - 1;
    }
}

void AppendFlags(Line &line, uint16_t flags) {
    if (flags == 0) {
        Append(line, "flags=0");
        return;
    }
    Append(line, "flags=");
    const uint16_t rest = uint16_t(flags & ~ZTV_NOWAIT);
    if (flags & ZTV_NOWAIT) Append(line, "NoWait%s", rest ? "|" : "");
    if (rest) Append(line, "0x%X", rest);
}

void WriteLine(void *stream, const char *line) {
    FILE *file = static_cast<FILE *>(stream);
    fputs(line, file);
    fputc('\n', file);
    fflush(file);
}

} // namespace ztv::trace
