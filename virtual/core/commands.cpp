// The command handlers: one per command of the protocol's list, found
// through one table indexed by the command code. Each handler checks its
// arguments, describes them for the trace and acts on the board.
#include "commands.h"

namespace ztv::board {

namespace {

// Reads slot s as a selector. When it is out of range, the error bit is set here and -1 comes
// back, so callers answer with their own value through Done rather than Refused.
int16_t Selector(Board &b, Slot s) {
    const int16_t selector = Arg16(s);
    if (selector < 0 || selector >= kSelectors) {
        b.errors |= ZTV_ERROR_BAD_ARGUMENT;
        return -1;
    }
    return selector;
}

// Any standard other than PAL gets the 640 x 480 picture.
int32_t FullWidth(int16_t standard) { return standard == ZTV_VIDEO_PAL ? 768 : 640; }
int32_t FullHeight(int16_t standard) { return standard == ZTV_VIDEO_PAL ? 576 : 480; }

// The field clock is restarted only on a real change of standard. FieldStart counts fields from
// the epoch at the current rate, so changing the rate without moving the epoch would recount every
// field since the epoch at the new rate and make the field number jump. The resolution and window
// go back to the full picture in either case.
void ApplyStandard(const Machine &m, Board &b, int16_t standard) {
    if (standard != b.standard) {
        b.standard = standard;
        RestartClock(m, b);
    }
    b.xres = FullWidth(standard);
    b.yres = FullHeight(standard);
    b.left = b.top = 0;
    b.width = b.xres;
    b.height = b.yres;
}

// Keeps the window inside the picture after a change of resolution.
void FitWindow(Board &b) {
    // Size is clamped before position, so the origin is moved only by what is still needed.
    // Example: xres drops to 320 with left 100 and width 300. The width stays 300, and 100 + 300 >
    // 320 moves left to 20.
    if (b.width > b.xres) b.width = b.xres;
    if (b.height > b.yres) b.height = b.yres;
    if (b.left + b.width > b.xres) b.left = b.xres - b.width;
    if (b.top + b.height > b.yres) b.top = b.yres - b.height;
}

// The commands that only the machine answers never reach a board.
Reply Unreachable(Call &) { return {0, false}; }

// --- Board information and digital I/O -----------------------------------

Reply ReadRevision(Call &) { return Done(kRevision); }

// Defaults also discards every queued request and stops continuous grabbing before answering 1.
Reply Reset(Call &c) {
    Defaults(c.m, c.b);
    return Done(1);
}

// Read and clear: the bits gathered since the last CheckError are answered once. The answer is 0
// when none were set.
Reply CheckError(Call &c) {
    const uint32_t e = c.b.errors;
    c.b.errors = 0;
    return Done(int32_t(e));
}

// Board 1 answers 0x5A01. ReadSerial for board 2 answers 500000 + 202 = 500202.
Reply ReadProtection(Call &c) { return Done(int16_t(kProtectionBase + c.b.index)); }
Reply ReadSerial(Call &c) { return Done(int32_t(kSerialBase + 101u * uint32_t(c.b.index))); }

Reply GetIOType(Call &c) {
    const int16_t line = Arg16(c.s[2]);
    trace::Append(c.detail, "line=%d", line);
    // An out-of-range line sets the bad-argument bit and answers -1.
    if (line < 0 || line >= kIoLines) return Refused(c.b, ZTV_ERROR_BAD_ARGUMENT, -1);
    return Done(c.b.ioType[line]);
}

Reply SetIOType(Call &c) {
    const int16_t line = Arg16(c.s[2]), type = Arg16(c.s[3]);
    trace::Append(c.detail, "line=%d, type=%d", line, type);
    // Only types 0 to 3 (plain, trigger, strobe, inverted) are accepted.
    if (line < 0 || line >= kIoLines || type < kIoPlain || type > kIoInverted)
        return Refused(c.b, ZTV_ERROR_BAD_ARGUMENT, -1);
    c.b.ioType[line] = type;
    return Done(type);
}

Reply ReadIO(Call &c) { return Done(Inputs(c.b)); }

// Only bits set in mask change, and the result is cut to 8 bits. Example: outputs 1010, mask 0110,
// levels 0100 gives 1000 | 0100 = 1100.
Reply WriteImmediateIO(Call &c) {
    const uint32_t mask = uint32_t(Arg32(c.s[2])), levels = uint32_t(Arg32(c.s[3]));
    trace::Append(c.detail, "mask=0x%X, levels=0x%X", mask, levels);
    c.b.outputs = uint8_t((c.b.outputs & ~mask) | (levels & mask));
    return Done(c.b.outputs);
}

Reply GetModelNumber(Call &) { return Done(kModelNumber); }

// --- Waiting ---------------------------------------------------------------

Reply WaitVB(Call &c) {
    // In stepped time, each WaitVB is exactly one field boundary. In real time the host sleeps
    // until the next field starts, then CatchUp runs every boundary that fell due, including
    // captures and queued requests.
    if (c.m.settings.time == ZTV_BOARD_TIME_STEPPED) {
        NextField(c.m, c.b);
    } else {
        c.m.host.sleepUntil(c.m.host.context, FieldStart(c.b, c.b.field + 1));
        CatchUp(c.m, c.b);
    }
    return Done(1);
}

// The answer for the handle comes from RequestAnswer. An unissued, discarded or timed-out handle
// gets one of the kRequest codes.
Reply IsFinished(Call &c) {
    const uint32_t h = uint32_t(Arg32(c.s[2]));
    trace::Append(c.detail, "request=0x%08X", h);
    return Done(RequestAnswer(c.b, h));
}

Reply KillQueue(Call &c) {
    Discard(c.m, c.b);
    return Done(1);
}

// --- Format and geometry ---------------------------------------------------

Reply SetFieldCount(Call &c) {
    const int32_t n = Arg32(c.s[2]);
    trace::Append(c.detail, "count=%d", n);
    // Only 1 or 2 are accepted. With 2, CaptureStart moves a capture's first field to an even one.
    if (n != 1 && n != 2) return Refused(c.b, ZTV_ERROR_BAD_ARGUMENT, -1);
    c.b.fieldCount = n;
    return Done(n);
}

Reply GetFieldCount(Call &c) { return Done(c.b.fieldCount); }
Reply VideoType(Call &c) { return Done(c.b.standard); }
Reply GetXResolution(Call &c) { return Done(c.b.xres); }
Reply GetYResolution(Call &c) { return Done(c.b.yres); }
Reply GetWidth(Call &c) { return Done(c.b.width); }
Reply GetHeight(Call &c) { return Done(c.b.height); }
Reply GetLeft(Call &c) { return Done(c.b.left); }
Reply GetTop(Call &c) { return Done(c.b.top); }

// A camera that is not live answers ZTV_VIDEO_NONE instead of its standard.
Reply GetVideoDetect(Call &c) {
    return Done(CameraLive(c.m, c.b, c.b.camera) ? CameraStandard(c.b) : int16_t(ZTV_VIDEO_NONE));
}

// The new value must lie in 1..full for the current standard. FitWindow then pulls the window back
// inside the smaller picture.
Reply SetResolution(Call &c, int32_t &resolution, int32_t full) {
    const int16_t v = Arg16(c.s[2]);
    trace::Append(c.detail, "value=%d", v);
    if (v < 1 || v > full) return Refused(c.b, ZTV_ERROR_BAD_ARGUMENT, -1);
    resolution = v;
    FitWindow(c.b);
    return Done(v);
}
Reply SetXResolution(Call &c) { return SetResolution(c, c.b.xres, FullWidth(c.b.standard)); }
Reply SetYResolution(Call &c) { return SetResolution(c, c.b.yres, FullHeight(c.b.standard)); }

// A window edge: `value` must keep `low` <= value and value + other <= limit.
Reply SetWindow(Call &c, int32_t &field, int32_t low, int32_t other, int32_t limit) {
    // Each edge is checked against the other's current value. Example: with left 100 and xres 640,
    // width 540 is accepted and 541 is refused. Moving and growing the window therefore needs an
    // order in which every step stays inside.
    const int16_t v = Arg16(c.s[2]);
    trace::Append(c.detail, "value=%d", v);
    if (v < low || v + other > limit) return Refused(c.b, ZTV_ERROR_BAD_ARGUMENT, -1);
    field = v;
    return Done(v);
}
Reply SetWidth(Call &c) { return SetWindow(c, c.b.width, 1, c.b.left, c.b.xres); }
Reply SetHeight(Call &c) { return SetWindow(c, c.b.height, 1, c.b.top, c.b.yres); }
Reply SetLeft(Call &c) { return SetWindow(c, c.b.left, 0, c.b.width, c.b.xres); }
Reply SetTop(Call &c) { return SetWindow(c, c.b.top, 0, c.b.height, c.b.yres); }

// Auto takes the camera's standard. ApplyStandard, and with it the reset of resolution and window,
// runs only when the standard actually changes. The answer is the mode, not the standard.
Reply SetVideoDetect(Call &c) {
    const int16_t mode = Arg16(c.s[2]);
    trace::Append(c.detail, "mode=%s",
                  mode == ZTV_DETECT_AUTO   ? "auto"
                  : mode == ZTV_DETECT_NTSC ? "NTSC"
                  : mode == ZTV_DETECT_PAL  ? "PAL"
                                            : "?");
    if (mode != ZTV_DETECT_AUTO && mode != ZTV_DETECT_NTSC && mode != ZTV_DETECT_PAL)
        return Refused(c.b, ZTV_ERROR_BAD_ARGUMENT, -1);
    const int16_t standard = mode == ZTV_DETECT_AUTO ? CameraStandard(c.b) : mode;
    if (standard != c.b.standard) ApplyStandard(c.m, c.b, standard);
    return Done(mode);
}

Reply ZTSetPixelFormat(Call &c) {
    const uint16_t format = ArgU16(c.s[2]);
    const char *name = trace::PixelName(format);
    if (name)
        trace::Append(c.detail, "format=%s", name);
    else
        trace::Append(c.detail, "format=0x%X", format);
    // An unknown format is refused with 0. A known one is only queued, so b.format changes when
    // the request completes, not now.
    if (!name) return Refused(c.b, ZTV_ERROR_BAD_ARGUMENT, 0);
    return Done(Queue(c.m, c.b, c.block));
}

int8_t CompleteZTSetPixelFormat(Machine &, Board &b, Request &r, const char **) {
    // The format is read from the request's saved arguments, not from the block, which has long
    // since been answered.
    b.format = ArgU16(r.args[0]);
    return ZTV_FINISHED_DONE;
}
// Only the completion step is set; the other four stay null.
constexpr Steps kZTSetPixelFormatSteps = {nullptr, &CompleteZTSetPixelFormat, nullptr, nullptr,
                                          nullptr};

// --- Cameras ---------------------------------------------------------------

Reply GetSwitch(Call &c) { return Done(int16_t((c.b.camera + 1) % kCameras)); }
Reply GetCamera(Call &c) { return Done(c.b.camera); }

// There is no argument to check: the step to the next camera happens when the queued request
// completes.
Reply SwitchCamera(Call &c) {
    trace::AppendFlags(c.detail, ArgU16(c.s[2]));
    return Done(Queue(c.m, c.b, c.block));
}

int8_t CompleteSwitchCamera(Machine &, Board &b, Request &, const char **) {
    // The cameras are taken in a cycle, so camera 3 is followed by camera 0.
    b.camera = int16_t((b.camera + 1) % kCameras);
    return ZTV_FINISHED_DONE;
}
constexpr Steps kSwitchCameraSteps = {nullptr, &CompleteSwitchCamera, nullptr, nullptr, nullptr};

Reply SetCamera(Call &c) {
    const int16_t camera = Arg16(c.s[2]);
    trace::Append(c.detail, "camera=%d, ", camera);
    trace::AppendFlags(c.detail, ArgU16(c.s[3]));
    // The camera is checked when the command is issued, but is applied only at completion.
    if (camera < 0 || camera >= kCameras) return Refused(c.b, ZTV_ERROR_BAD_ARGUMENT, 0);
    return Done(Queue(c.m, c.b, c.block));
}

int8_t CompleteSetCamera(Machine &, Board &b, Request &r, const char **) {
    b.camera = Arg16(r.args[0]);
    return ZTV_FINISHED_DONE;
}
constexpr Steps kSetCameraSteps = {nullptr, &CompleteSetCamera, nullptr, nullptr, nullptr};

// --- Picture controls ------------------------------------------------------

Reply SetControl(Call &c, int32_t low, int32_t high) {
    // The count is checked against the range of the control being set, and out of range is refused
    // with 0 before anything is queued.
    const int32_t n = Arg32(c.s[2]);
    trace::Append(c.detail, "count=%d, ", n);
    trace::AppendFlags(c.detail, ArgU16(c.s[3]));
    if (n < low || n > high) return Refused(c.b, ZTV_ERROR_BAD_ARGUMENT, 0);
    return Done(Queue(c.m, c.b, c.block));
}
// Contrast takes 0..511.
Reply SetContrast(Call &c) { return SetControl(c, 0, 511); }
// Brightness and hue take -128..127.
Reply SetBrightness(Call &c) { return SetControl(c, -128, 127); }
Reply SetHue(Call &c) { return SetControl(c, -128, 127); }

// A picture control takes its new count at the next field boundary.
template <int32_t render::Controls::*control>
int8_t CompleteControl(Machine &, Board &b, Request &r, const char **) {
    // One completion serves contrast, brightness and hue: the pointer to member picks the field of
    // render::Controls to set.
    b.controls.*control = Arg32(r.args[0]);
    return ZTV_FINISHED_DONE;
}
constexpr Steps kSetContrastSteps = {nullptr, &CompleteControl<&render::Controls::contrast>,
                                     nullptr, nullptr, nullptr};
constexpr Steps kSetBrightnessSteps = {nullptr, &CompleteControl<&render::Controls::brightness>,
                                       nullptr, nullptr, nullptr};
constexpr Steps kSetHueSteps = {nullptr, &CompleteControl<&render::Controls::hue>, nullptr, nullptr,
                                nullptr};

Reply SetSaturation(Call &c) {
    const int32_t u = Arg32(c.s[2]), v = Arg32(c.s[3]);
    trace::Append(c.detail, "u=%d, v=%d, ", u, v);
    trace::AppendFlags(c.detail, ArgU16(c.s[4]));
    // Both components must lie in 0..511. GetSaturation later answers only the U value.
    if (u < 0 || u > 511 || v < 0 || v > 511) return Refused(c.b, ZTV_ERROR_BAD_ARGUMENT, 0);
    return Done(Queue(c.m, c.b, c.block));
}

int8_t CompleteSetSaturation(Machine &, Board &b, Request &r, const char **) {
    b.controls.saturationU = Arg32(r.args[0]);
    b.controls.saturationV = Arg32(r.args[1]);
    return ZTV_FINISHED_DONE;
}
constexpr Steps kSetSaturationSteps = {nullptr, &CompleteSetSaturation, nullptr, nullptr, nullptr};

Reply GetContrast(Call &c) { return Done(c.b.controls.contrast); }
Reply GetBrightness(Call &c) { return Done(c.b.controls.brightness); }
Reply GetHue(Call &c) { return Done(c.b.controls.hue); }
Reply GetSaturation(Call &c) { return Done(c.b.controls.saturationU); }

// The video level is set at once, not queued, and the answer is 1 instead of the count.
Reply SetVideoLevel(Call &c) {
    const int32_t n = Arg32(c.s[2]);
    trace::Append(c.detail, "count=%d", n);
    if (n < 1 || n > 255) return Refused(c.b, ZTV_ERROR_BAD_ARGUMENT, 0);
    c.b.controls.videoLevel = n;
    return Done(1);
}

Reply GetVideoLevel(Call &c) { return Done(c.b.controls.videoLevel); }

Reply SetControlWord(Call &c, uint16_t &word, uint16_t known) {
    const uint16_t v = ArgU16(c.s[2]);
    trace::Append(c.detail, "value=0x%X", v);
    // Any bit outside `known` refuses the whole word with -1. For chroma, only kill and swap-UV
    // are known bits.
    if (v & ~known) return Refused(c.b, ZTV_ERROR_BAD_ARGUMENT, -1);
    word = v;
    return Done(int16_t(v));
}
Reply SetChromaControl(Call &c) {
    return SetControlWord(c, c.b.controls.chromaControl,
                          uint16_t(render::kChromaKill | render::kChromaSwapUV));
}
Reply SetLumaControl(Call &c) {
    return SetControlWord(c, c.b.controls.lumaControl,
                          uint16_t(render::kLumaInvert | render::kLumaLowPass));
}
Reply GetChromaControl(Call &c) { return Done(int16_t(c.b.controls.chromaControl)); }
Reply GetLumaControl(Call &c) { return Done(int16_t(c.b.controls.lumaControl)); }

// --- Acquisition -----------------------------------------------------------

Reply Wait(Call &c) {
    // Queued with no steps, this finishes at the next field boundary.
    trace::AppendFlags(c.detail, ArgU16(c.s[2]));
    return Done(Queue(c.m, c.b, c.block));
}
// Finishes at the next field boundary, doing nothing else.
constexpr Steps kWaitSteps = {};

// --- Strobes and trigger timing --------------------------------------------

Reply SetTiming(Call &c, int16_t *table) {
    const int16_t value = Arg16(c.s[3]);
    trace::Append(c.detail, "selector=%d, value=%d", Arg16(c.s[2]), value);
    const int16_t sel = Selector(c.b, c.s[2]);
    // Selector has already set the error bit. A negative value is refused, and there is no upper
    // bound.
    if (sel < 0) return Done(-1);
    if (value < 0) return Refused(c.b, ZTV_ERROR_BAD_ARGUMENT, -1);
    table[sel] = value;
    return Done(value);
}
Reply SetHoldoffStart(Call &c) { return SetTiming(c, c.b.holdoffStart); }
Reply SetHoldoffWidth(Call &c) { return SetTiming(c, c.b.holdoffWidth); }
Reply SetDecisionPoint(Call &c) { return SetTiming(c, c.b.decisionPoint); }
Reply SetDebounce(Call &c) { return SetTiming(c, c.b.debounce); }

Reply GetTiming(Call &c, const int16_t *table) {
    trace::Append(c.detail, "selector=%d", Arg16(c.s[2]));
    const int16_t sel = Selector(c.b, c.s[2]);
    if (sel < 0) return Done(-1);
    return Done(table[sel]);
}
Reply GetHoldoffStart(Call &c) { return GetTiming(c, c.b.holdoffStart); }
Reply GetHoldoffWidth(Call &c) { return GetTiming(c, c.b.holdoffWidth); }
Reply GetDecisionPoint(Call &c) { return GetTiming(c, c.b.decisionPoint); }
Reply GetDebounce(Call &c) { return GetTiming(c, c.b.debounce); }

Reply SetHoldoffMask(Call &c) {
    trace::Append(c.detail, "mask=0x%X", uint32_t(Arg32(c.s[2])));
    // The full 32-bit mask is stored without any check.
    c.b.holdoffMask = uint32_t(Arg32(c.s[2]));
    return Done(1);
}
Reply GetHoldoffMask(Call &c) { return Done(int32_t(c.b.holdoffMask)); }

Reply TriggerStrobe(Call &c) {
    trace::Append(c.detail, "selector=%d, inputs=0x%X", Arg16(c.s[2]), uint32_t(Arg32(c.s[3])));
    const int16_t sel = Selector(c.b, c.s[2]);
    if (sel < 0) return Done(0);
    c.b.triggerArmed[sel] = true;
    // Only the low 8 input bits are kept. NextField disarms and traces the strobe at the first
    // field boundary where Inputs shares a bit with this mask. Until then, or until Defaults runs,
    // it stays armed, and a board with an armed strobe keeps CatchUp stepping field by field.
    c.b.triggerMask[sel] = uint32_t(Arg32(c.s[3])) & 0xFF;
    return Done(1);
}

Reply SyncStrobe(Call &c) {
    const int16_t delay = Arg16(c.s[3]);
    trace::Append(c.detail, "selector=%d, delay=%d fields, %d", Arg16(c.s[2]), delay,
                  Arg16(c.s[4]));
    const int16_t sel = Selector(c.b, c.s[2]);
    if (sel < 0) return Done(0);
    // Delay 1 fires at the next field boundary, because NextField compares the advanced field with
    // syncField. Slot 4 is only traced.
    if (delay < 1) return Refused(c.b, ZTV_ERROR_BAD_ARGUMENT, 0);
    c.b.syncArmed[sel] = true;
    c.b.syncField[sel] = c.b.field + uint64_t(delay);
    return Done(1);
}

Reply FireStrobe(Call &c) {
    const uint32_t mask = uint32_t(Arg32(c.s[2]));
    trace::Append(c.detail, "selectors=0x%X", mask);
    // The mask must name at least one selector and none at or above kSelectors. Firing only writes
    // trace lines; no board state changes.
    if (mask == 0 || (mask >> kSelectors) != 0) return Refused(c.b, ZTV_ERROR_BAD_ARGUMENT, 0);
    for (int i = 0; i < kSelectors; ++i)
        if ((mask & (1u << i)) && Tracing(c.m)) {
            trace::Clear(c.m.line);
            trace::Append(c.m.line, "%8llu  board %d  strobe %d fired (FireStrobe)",
                          (unsigned long long)c.b.field, c.b.index, i);
            Emit(c.m);
        }
    return Done(1);
}

Reply SetStrobeTime(Call &c, int32_t *table, int32_t low) {
    const int32_t n = Arg32(c.s[3]);
    trace::Append(c.detail, "selector=%d, ticks=%d", Arg16(c.s[2]), n);
    const int16_t sel = Selector(c.b, c.s[2]);
    if (sel < 0) return Done(0);
    // Ticks run from `low` to 65535: the period must be at least 1, while the double strobe may be
    // 0.
    if (n < low || n > 65535) return Refused(c.b, ZTV_ERROR_BAD_ARGUMENT, 0);
    table[sel] = n;
    return Done(1);
}
Reply SetStrobePeriod(Call &c) { return SetStrobeTime(c, c.b.strobePeriod, 1); }
Reply SetDoubleStrobe(Call &c) { return SetStrobeTime(c, c.b.doubleStrobe, 0); }

Reply GetStrobeTime(Call &c, const int32_t *table) {
    trace::Append(c.detail, "selector=%d", Arg16(c.s[2]));
    const int16_t sel = Selector(c.b, c.s[2]);
    if (sel < 0) return Done(-1);
    return Done(table[sel]);
}
Reply GetStrobePeriod(Call &c) { return GetStrobeTime(c, c.b.strobePeriod); }
Reply GetDoubleStrobe(Call &c) { return GetStrobeTime(c, c.b.doubleStrobe); }

// Answered by the machine itself (machine.cpp): they name no board.
Reply DriverStatus(Call &c) { return Unreachable(c); }
Reply DriverVersion(Call &c) { return Unreachable(c); }
Reply BoardAllocate(Call &c) { return Unreachable(c); }
Reply BoardFree(Call &c) { return Unreachable(c); }

// The table: a row for every code of the command list, with the handler
// and, for a queued command, its steps (k<Name>Steps, next to the handler);
// no row for a code that is not a command.
struct Row {
    Handler handler;
    const Steps *steps;
};

struct Table {
    Row row[ZTV_COMMAND_HIGHEST + 1];
};

// The queued flag 0 or 1 is pasted onto the macro name. A queued command therefore needs a
// k<Name>Steps constant in scope, or the table will not compile.
#define ZTV_BOARD_STEPS_0(Name) nullptr
#define ZTV_BOARD_STEPS_1(Name) &k##Name##Steps
#define ZTV_BOARD_STEPS_(queued, Name) ZTV_BOARD_STEPS_##queued(Name)

// ZTV_COMMANDS expands one assignment per command. Codes it does not name keep the zeroed row,
// with a null handler and null steps.
constexpr Table MakeTable() {
    Table t = {};
#define ZTV_BOARD_ROW_(Name, code, arguments, reply, queued)                                       \
    t.row[code] = {&Name, ZTV_BOARD_STEPS_(queued, Name)};
    ZTV_COMMANDS(ZTV_BOARD_ROW_)
#undef ZTV_BOARD_ROW_
    return t;
}

#undef ZTV_BOARD_STEPS_
#undef ZTV_BOARD_STEPS_1
#undef ZTV_BOARD_STEPS_0

constexpr Table kTable = MakeTable();

// All five steps are null. This stands in for any code without steps of its own, so callers always
// get a reference.
constexpr Steps kPlainSteps = {};

} // namespace

// A code past the table or without a handler gets the same {0, false} as the machine-only
// commands.
Reply Serve(Machine &m, Board &b, CommandBlock &block, trace::Line &detail) {
    const uint32_t code = uint32_t(block.slot[0]);
    if (code > ZTV_COMMAND_HIGHEST || kTable.row[code].handler == nullptr) return {0, false};
    Call call = {m, b, block, detail, block.slot};
    return kTable.row[code].handler(call);
}

const Steps &QueuedSteps(uint32_t code) {
    if (code > ZTV_COMMAND_HIGHEST || kTable.row[code].steps == nullptr) return kPlainSteps;
    return *kTable.row[code].steps;
}

// Discard comes first, so no queued SetCamera, control or format request can complete after the
// defaults and overwrite them.
void Defaults(Machine &m, Board &b) {
    Discard(m, b);
    StopContinuous(b);
    b.errors = 0;
    // Going back from a forced standard restarts the field clock at the
    // camera's rate.
    ApplyStandard(m, b, CameraStandard(b));
    // Two fields per capture, RGB24, camera 0 and default picture controls are restored. The
    // resolution and window were already reset by ApplyStandard.
    b.fieldCount = 2;
    b.format = ZTV_PIXEL_RGB24;
    b.camera = 0;
    b.controls = render::Controls{};
    b.outputs = 0;
    for (int i = 0; i < kIoLines; ++i)
        b.ioType[i] = kIoPlain;
    for (int s = 0; s < kSelectors; ++s) {
        b.holdoffStart[s] = b.holdoffWidth[s] = b.decisionPoint[s] = b.debounce[s] = 0;
        b.strobePeriod[s] = b.doubleStrobe[s] = 0;
        b.syncArmed[s] = b.triggerArmed[s] = false;
    }
    b.holdoffMask = 0;
}

} // namespace ztv::board
