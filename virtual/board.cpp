// The virtual board model. Each board has its own field clock, request
// queue, settings and digital I/O; the machine serves one transfer at a time.
#include "virtual/board.h"

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <mutex>
#include <new>
#include <thread>

#include "channel/command_codes.h"
#include "virtual/render.h"
#include "virtual/trace.h"
#include "ztv2_nt.h"

namespace ztv::board {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kQueueSize = 64;       // pending requests per board; more are refused
constexpr int kHistorySize = 256;    // recent requests whose outcome IsFinished can tell
constexpr int kStrobeLog = 16;       // strobe firings kept per board
constexpr int kMaxSettle = 60;       // fields a SwitchGrab may wait after switching
constexpr int kSelectors = 4;        // hold-off, debounce, strobe selectors
constexpr int kIoLines = 8;          // digital inputs and outputs
// In AtBlank, an NTSC field lasts about 16.683 ms, so a capture can still start in the current
// field for roughly its first 1.335 ms.
constexpr int32_t kBlankPercent = 8; // vertical blank: the first 8 % of a field

constexpr int32_t kMaxWidth = 768, kMaxHeight = 576;

enum Standard : int16_t { kNtsc = ZTV_VIDEO_NTSC, kPal = ZTV_VIDEO_PAL };

// Any standard other than PAL gets the NTSC size of 640 × 480.
int32_t FullWidth(int16_t standard) { return standard == kPal ? 768 : 640; }
int32_t FullHeight(int16_t standard) { return standard == kPal ? 576 : 480; }

// Field rate as a fraction: NTSC 60000/1001, PAL 50/1.
int64_t RateNumerator(int16_t standard) { return standard == kPal ? 50 : 60000; }
// With these fractions, an NTSC field lasts 1001/60000 s (about 16.683 ms) and a PAL field 20 ms.
int64_t RateDenominator(int16_t standard) { return standard == kPal ? 1 : 1001; }

// The timed-out and discarded states share their codes with kRequestTimedOut and
// kRequestDiscarded, so RequestAnswer can return a history entry's state directly as the
// IsFinished reply.
enum RequestState : int8_t {
    kStatePending = 0,
    kStateFinished = 1,
    kStateTimedOut = kRequestTimedOut,
    kStateDiscarded = kRequestDiscarded,
};

// A request is filled by Queue. scheduled stays false until the request reaches the head, where
// Schedule sets readyField, start and due, all as field numbers.
struct Request {
    uint32_t handle;
    uint32_t code;
    Slot args[5]; // slots 2-6 as sent
    bool scheduled;
    uint64_t readyField; // the field in which it reached the head of the queue
    uint64_t start;      // grabs: the first field of the capture
    uint64_t due;        // the field at whose start it finishes
};

// Keeps the handle so that RequestAnswer can tell whether a slot still belongs to the handle being
// asked about.
struct HistoryEntry {
    uint32_t handle;
    int8_t state;
};

// The checked contents of a frame record. pixels are application addresses, reached only through
// the Memory callbacks. There is one plane for packed and grey types and three for YUV422P.
struct Frame {
    uintptr_t address;
    uint16_t pixelType;
    int32_t width, height;
    int planes;
    uintptr_t pixels[3];
    int32_t planeWidth[3];
    int32_t planeHeight[3];
};

// One entry of the per-board strobe ring, with the field in which the strobe fired.
struct Strobe {
    int16_t selector;
    char kind; // 'F' fire, 'S' sync, 'T' trigger
    uint64_t field;
};

// Every board lives in the Machine and is touched only under its mutex, taken by Transfer and
// CatchUpAll.
struct Board {
    bool present;
    bool allocated;
    int index;
    // The value handed out at allocation. BoardOf compares it with the grabber record's
    // boardToken.
    int32_t token;
    // Error bits accumulate here until kCheckError reads and clears them, or until Defaults runs.
    uint32_t errors;

    // Time.
    uint64_t field; // the field in progress
    // Field epochField began at epoch. Field start times and the current field are derived from
    // this pair.
    Clock::time_point epoch;
    uint64_t epochField;

    // Video.
    int16_t detectMode;
    // standard drives the field clock and the full picture size, while detectMode is only the mode
    // requested.
    int16_t standard;
    // Window in picture pixels. The setters and FitWindow keep left + width ≤ xres and top +
    // height ≤ yres.
    int32_t xres, yres, left, top, width, height;
    int32_t fieldCount;
    uint16_t format;
    int16_t camera;
    render::Controls controls;

    // Requests.
    Request queue[kQueueSize];
    // A ring of kQueueSize requests: queueHead indexes the oldest and queueLength counts the
    // pending ones.
    int queueHead, queueLength;
    uint32_t nextHandle;
    // Counts every handle ever issued. It is 64 bits wide so it keeps counting after the 32-bit
    // handles wrap.
    uint64_t issued;
    HistoryEntry history[kHistorySize];

    // Continuous grabbing.
    bool continuous;
    // The frame's address only. Deliver reads the record again at every capture.
    uintptr_t continuousFrame;
    uint32_t continuousLeft; // captures still to deliver; 0 = until stopped
    // The first field of the capture in progress or of the next one.
    uint64_t continuousStart;
    // Set by a stop request, by a capture that could not be written, or by the last counted
    // capture. NextField ends grabbing once the current capture is over.
    bool stopAfterCapture;

    // Digital I/O and timing.
    uint8_t outputs;
    int16_t ioType[kIoLines];
    int16_t holdoffStart[kSelectors], holdoffWidth[kSelectors];
    int16_t decisionPoint[kSelectors], debounce[kSelectors];
    uint32_t holdoffMask;
    int32_t strobePeriod[kSelectors], doubleStrobe[kSelectors];
    bool syncArmed[kSelectors];
    // The field at whose start the armed sync strobe fires.
    uint64_t syncField[kSelectors];
    bool triggerArmed[kSelectors];
    // The inputs, low 8 bits, any of which fires the armed trigger strobe.
    uint32_t triggerMask[kSelectors];
    Strobe strobes[kStrobeLog];
    // The total number of strobes fired. The log slot is this count mod kStrobeLog, so the oldest
    // entries are overwritten.
    int strobeCount;
};

} // namespace

// One mutex serializes every command and every catch-up across all boards. That is why the shared
// render memory and trace line need no further locking.
struct Machine {
    std::mutex mutex;
    Settings settings;
    Memory memory;
    Board boards[kMaxBoards];
    // Incremented at every allocation. Its low 12 bits go into the token, so a stale token of an
    // earlier allocation does not match.
    uint32_t generation;
    // The boards' own render memory and the rendering's line buffers, shared:
    // one transfer runs at a time. Made at the first capture. Rendering runs
    // on the application's thread, whose stack may be small.
    uint8_t *pixels;
    // Allocated by Deliver on first use and released by DestroyMachine.
    render::Scratch *scratch;
    trace::Line line;
};

namespace {

// Sized for the largest picture at four bytes per pixel: 768 × 576 × 4 = 1,769,472 bytes. Deliver
// lays the planes one after another in it.
constexpr size_t kRenderBytes = size_t(kMaxWidth) * kMaxHeight * 4;

// --- Trace -------------------------------------------------------------

bool Tracing(const Machine &m) { return m.settings.trace != nullptr; }

// Sends the text of m.line to the trace callback. Callers clear and fill the line first.
void Emit(Machine &m) {
    if (m.settings.trace) m.settings.trace(m.settings.traceContext, m.line.text);
}

// With a null frame only the address is traced. A type without a name is shown in hex.
void AppendFrame(trace::Line &line, uintptr_t address, const Frame *frame) {
    trace::Append(line, "frame=0x%llx", (unsigned long long)address);
    if (frame) {
        const char *name = trace::PixelName(frame->pixelType);
        if (name)
            trace::Append(line, " %dx%d %s", frame->width, frame->height, name);
        else
            trace::Append(line, " %dx%d type=0x%X", frame->width, frame->height, frame->pixelType);
    }
}

// --- Helpers -----------------------------------------------------------

int16_t Arg16(Slot s) { return int16_t(uint16_t(s & 0xFFFF)); }
// Takes the low 16 bits, unsigned. Arg16 reads the same bits as signed, so 0xFFFF is 65535 here
// and -1 there.
uint16_t ArgU16(Slot s) { return uint16_t(s & 0xFFFF); }
// Takes the low 32 bits as signed, so a slot holding 0xFFFFFFFF reads as -1.
int32_t Arg32(Slot s) { return int32_t(uint32_t(s & 0xFFFFFFFFu)); }
uintptr_t ArgAddress(Slot s) { return uintptr_t(s); }

// The pixel types that trace can name are exactly the set the board accepts.
bool IsPixelType(uint16_t code) { return trace::PixelName(code) != nullptr; }

// A fixed pseudo-random sequence decides which fields are lost.
bool FieldDropped(const Machine &m, const Board &b, uint64_t field) {
    // The answer depends only on the board and the field, so ServeQueue and NextField get the same
    // answer whenever they recheck a capture's fields. 0 percent never drops a field and 100
    // percent always does, since x % 100 is at most 99.
    if (m.settings.dropPercent <= 0) return false;
    uint64_t x = field * 0x9E3779B97F4A7C15ull + uint64_t(b.index + 1) * 0xBF58476D1CE4E5B9ull;
    x ^= x >> 31;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 29;
    return int(x % 100) < m.settings.dropPercent;
}

// Camera 3 never has a signal. deadCameras holds one bit per camera for each board.
bool CameraLive(const Machine &m, const Board &b, int camera) {
    if (camera == 3) return false;
    return !((m.settings.deadCameras[b.index] >> camera) & 1);
}

// Even-numbered boards see NTSC cameras and odd-numbered boards see PAL cameras.
int16_t CameraStandard(const Board &b) { return (b.index & 1) ? kPal : kNtsc; }

// Follows the selected camera only, so a forced detect mode does not turn a dead input into a
// found signal.
int16_t DetectedVideo(const Machine &m, const Board &b) {
    return CameraLive(m, b, b.camera) ? CameraStandard(b) : int16_t(ZTV_VIDEO_NONE);
}

// --- Time --------------------------------------------------------------

Clock::time_point FieldStart(const Board &b, uint64_t field) {
    // The field is counted from epochField and converted to time by FieldsToNanoseconds, which
    // rounds up.
    return b.epoch +
           std::chrono::nanoseconds(FieldsToNanoseconds(b.standard, field - b.epochField));
}

// Any time at or before the epoch maps to epochField. Because NanosecondsToFields rounds down, a
// time counts as field n from FieldStart(n) onwards.
uint64_t FieldAt(const Board &b, Clock::time_point now) {
    if (now <= b.epoch) return b.epochField;
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - b.epoch).count();
    return b.epochField + NanosecondsToFields(b.standard, ns);
}

// Whether a command arriving now may still use the field in progress as the
// first of a capture: in stepped time always (time stands at the blank), in
// real time during the field's vertical blank.
bool AtBlank(const Machine &m, const Board &b) {
    if (m.settings.time == kTimeStepped) return true;
    const Clock::time_point start = FieldStart(b, b.field);
    const Clock::time_point next = FieldStart(b, b.field + 1);
    // Durations are compared as times 100 against times kBlankPercent, so no division is needed.
    // For example, 1.2 ms into a 16.683 ms field gives 120 < 133.5, which is at the blank.
    return (Clock::now() - start) * 100 < (next - start) * kBlankPercent;
}

// Restarts the field clock at the field in progress (a change of standard).
void RestartClock(Board &b) {
    // The field number carries on and only the time base moves, so field numbers never jump back.
    b.epoch = Clock::now();
    b.epochField = b.field;
}

// --- Frames ------------------------------------------------------------

bool ReadBytes(Machine &m, uintptr_t address, void *bytes, size_t n) {
    // A zero address fails without calling the memory callback.
    if (address == 0) return false;
    return m.memory.read(m.memory.context, address, bytes, n);
}

// Reads and checks a frame record: its shape must match its pixel type, and
// every plane must name memory. Returns 0 or the error bit.
uint32_t ReadFrame(Machine &m, uintptr_t address, Frame &frame) {
    // The frame is cleared so that a failure leaves no stale plane addresses. Type and size are
    // copied before they are checked, so the trace of a refused grab can still show them.
    frame = Frame{};
    frame.address = address;
    FrameRecord record;
    if (!ReadBytes(m, address, &record, sizeof record)) return ZTV_ERROR_BAD_RECORD;
    frame.pixelType = record.pixelType;
    frame.width = record.width;
    frame.height = record.height;
    if (record.width < 1 || record.height < 1 || !IsPixelType(record.pixelType))
        return ZTV_ERROR_BAD_RECORD;
    // Packed and grey types need one plane with bufferKind 2 and a pixel pointer. YUV422P needs
    // three GRAY8 records chained from data through next.
    if (record.pixelType != ZTV_PIXEL_YUV422P) {
        if (record.planeCount != 1 || record.bufferKind != 2 || record.pixels == nullptr)
            return ZTV_ERROR_BAD_RECORD;
        frame.planes = 1;
        frame.pixels[0] = uintptr_t(record.pixels);
        frame.planeWidth[0] = record.width;
        frame.planeHeight[0] = record.height;
        return 0;
    }
    if (record.planeCount != 3 || record.bufferKind != 0 || record.data == nullptr)
        return ZTV_ERROR_BAD_RECORD;
    frame.planes = 3;
    uintptr_t plane = uintptr_t(record.data);
    for (int p = 0; p < 3; ++p) {
        FrameRecord r;
        if (plane == 0 || !ReadBytes(m, plane, &r, sizeof r)) return ZTV_ERROR_BAD_RECORD;
        // The chroma planes are half width, rounded up, so a 641-pixel picture needs 321-pixel U
        // and V planes. All three planes keep the full height.
        const int32_t w = p == 0 ? record.width : (record.width + 1) / 2;
        if (r.pixelType != ZTV_PIXEL_GRAY8 || r.planeCount != 1 || r.bufferKind != 2 ||
            r.pixels == nullptr || r.width != w || r.height != record.height)
            return ZTV_ERROR_BAD_RECORD;
        frame.pixels[p] = uintptr_t(r.pixels);
        frame.planeWidth[p] = r.width;
        frame.planeHeight[p] = r.height;
        // The next plane's address comes from this record. A null address is caught at the top of
        // the next pass.
        plane = uintptr_t(r.next);
    }
    return 0;
}

// A camera without signal renders the flat scene instead of its own.
render::Picture CurrentPicture(const Machine &m, const Board &b) {
    render::Picture p;
    p.scene = CameraLive(m, b, b.camera) ? render::Scene(b.camera) : render::kSceneFlat;
    p.pictureWidth = b.xres;
    p.pictureHeight = b.yres;
    p.left = b.left;
    p.top = b.top;
    p.width = b.width;
    p.height = b.height;
    p.fieldCount = b.fieldCount;
    p.controls = b.controls;
    return p;
}

// Checks a frame against what the board delivers now. Returns 0 or the
// error bits.
uint32_t CheckFit(const Machine &m, const Board &b, const Frame &frame) {
    if (frame.pixelType != b.format) return ZTV_ERROR_FORMAT;
    const render::Picture p = CurrentPicture(m, b);
    // Larger frames are accepted. Only the window width and DeliveredLines lines are written, and
    // the rest of a wider or taller frame is left untouched.
    if (frame.width < b.width || frame.height < render::DeliveredLines(p))
        return ZTV_ERROR_FRAME_SIZE;
    return 0;
}

// Captures the picture whose first field is `start` into the frame at
// `address`: reads the record anew (it may be gone), renders into the
// board's own memory and copies each line out. Returns whether it was
// delivered.
bool Deliver(Machine &m, Board &b, uintptr_t address, uint64_t start) {
    // The record is read again here because the application may have changed it since the grab was
    // checked and queued.
    Frame frame;
    uint32_t bad = ReadFrame(m, address, frame);
    if (!bad) bad = CheckFit(m, b, frame);
    if (bad) {
        b.errors |= bad;
        return false;
    }
    // Allocated on the first capture. If allocation fails, the capture counts as dropped and the
    // pointers stay null, so the next capture tries again.
    if (m.pixels == nullptr) m.pixels = static_cast<uint8_t *>(malloc(kRenderBytes));
    if (m.scratch == nullptr) m.scratch = new (std::nothrow) render::Scratch;
    if (m.pixels == nullptr || m.scratch == nullptr) {
        b.errors |= ZTV_ERROR_DROPPED;
        return false;
    }
    render::Picture p = CurrentPicture(m, b);
    // The start field's parity picks the field and its half gives the frame number. For example,
    // start 7 gives field 1 of frame 3.
    p.field = int32_t(start & 1);
    p.frameNumber = uint32_t(start / 2);
    const int32_t lines = render::DeliveredLines(p);
    render::Plane planes[3];
    size_t offset = 0;
    // Each plane takes stride × lines bytes right after the one before, all in m.pixels.
    for (int i = 0; i < frame.planes; ++i) {
        planes[i].bytes = m.pixels + offset;
        planes[i].stride = render::LineBytes(b.format, b.width, i);
        offset += planes[i].stride * size_t(lines);
    }
    if (!render::Render(p, b.format, planes, frame.planes, m.scratch)) {
        b.errors |= ZTV_ERROR_BAD_ARGUMENT;
        return false;
    }
    // A dead camera still delivers the flat picture, with the no-signal bit set.
    if (!CameraLive(m, b, b.camera)) b.errors |= ZTV_ERROR_NO_SIGNAL;
    for (int i = 0; i < frame.planes; ++i) {
        // A plane of a three-plane frame is GRAY8 of its own width.
        const size_t frameStride = frame.planes == 3
                                       ? size_t(frame.planeWidth[i])
                                       : render::LineBytes(b.format, frame.planeWidth[i], 0);
        // Each line copies only the board's line (planes[i].stride bytes) to the frame's own line
        // start. A three-plane frame steps by its GRAY8 width.
        for (int32_t y = 0; y < lines; ++y) {
            const uintptr_t to = frame.pixels[i] + frameStride * size_t(y);
            // A write that fails partway leaves the lines already written in the frame.
            if (!m.memory.write(m.memory.context, to, planes[i].bytes + planes[i].stride * y,
                                planes[i].stride)) {
                b.errors |= ZTV_ERROR_BAD_ADDRESS;
                return false;
            }
        }
    }
    return true;
}

// --- Requests ----------------------------------------------------------

Request &Head(Board &b) { return b.queue[b.queueHead]; }

// The slot is the handle mod kHistorySize, so handle h + 256 overwrites h. An older handle then
// falls to the issued-count rule in RequestAnswer.
void Record(Board &b, uint32_t handle, int8_t state) {
    HistoryEntry &e = b.history[handle % kHistorySize];
    e.handle = handle;
    e.state = state;
}

// Sequence number of a handle: handles run kFirstHandle, ..., 0xFFFFFFFF,
// 1, 2, ... (0 skipped).
uint64_t HandleIndex(uint32_t handle) {
    // Gives a handle's position in issue order so RequestAnswer can compare it with the issued
    // count.
    return handle >= kFirstHandle ? handle - kFirstHandle : uint64_t(handle) + 15;
}

int16_t RequestAnswer(const Board &b, uint32_t handle) {
    // Handle 0 asks about the whole queue: 1 when it is empty, otherwise 0.
    if (handle == 0) return b.queueLength == 0 ? 1 : 0;
    const HistoryEntry &e = b.history[handle % kHistorySize];
    if (e.handle == handle) return e.state;
    // Issued long ago: no longer pending, since the queue is shorter than
    // the history.
    if (b.issued > 0xFFFFFFFFull || HandleIndex(handle) < b.issued) return 1;
    return kRequestUnknown;
}

uint32_t NewHandle(Board &b) {
    const uint32_t h = b.nextHandle;
    // The handle sequence skips 0, which Queue answers for a full queue and which asks about the
    // whole queue in RequestAnswer.
    b.nextHandle = b.nextHandle + 1 == 0 ? 1 : b.nextHandle + 1;
    ++b.issued;
    return h;
}

// The first field of the next whole capture, for a request that reaches
// the board during field `field`.
uint64_t CaptureStart(const Board &b, uint64_t field, bool atBlank) {
    // At the blank the current field may still be the first; otherwise the next one is. Two-field
    // captures start on even fields. For example, a request in field 5 not at the blank gives 6,
    // and at the blank it gives 5, moved up to 6.
    uint64_t s = atBlank ? field : field + 1;
    if (b.fieldCount == 2 && (s & 1)) ++s;
    return s;
}

void TraceFinished(Machine &m, Board &b, const Request &r, const char *outcome) {
    if (!Tracing(m)) return;
    trace::Clear(m.line);
    trace::Append(m.line, "%8llu  board %d  finished 0x%08X %s: %s", (unsigned long long)b.field,
                  b.index, r.handle, trace::CommandName(r.code), outcome);
    Emit(m);
}

void TraceEvent(Machine &m, Board &b, const char *what, uint32_t handle, long long value) {
    if (!Tracing(m)) return;
    trace::Clear(m.line);
    trace::Append(m.line, "%8llu  board %d  0x%08X %s %lld", (unsigned long long)b.field, b.index,
                  handle, what, value);
    Emit(m);
}

// Leaves the frame address and counts as they are. The next start overwrites them.
void StopContinuous(Board &b) {
    b.continuous = false;
    b.stopAfterCapture = false;
}

// Works out when the head request finishes, once it has reached the head.
void Schedule(Machine &m, Board &b, Request &r, bool atBlank) {
    // readyField records the field in which the request reached the head. Event waits do not
    // finish early in that field.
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
                // A capture is in progress, so the stop finishes at its end, and NextField ends
                // grabbing there.
                r.due = b.continuousStart + uint64_t(b.fieldCount);
                b.stopAfterCapture = true;
            } else {
                // Nothing has started yet, so grabbing stops now and the request is already due.
                StopContinuous(b);
                r.due = b.field;
            }
        } else {
            // A start replaces any continuous grab already running. Its request finishes at the
            // end of the first capture, which NextField delivers.
            b.continuous = true;
            b.stopAfterCapture = false;
            b.continuousFrame = ArgAddress(r.args[0]);
            // A capture count of 0 means grabbing runs until it is stopped.
            b.continuousLeft = ArgU16(r.args[1]);
            b.continuousStart = CaptureStart(b, b.field, atBlank);
            r.start = b.continuousStart;
            r.due = r.start + uint64_t(b.fieldCount);
        }
        break;
    case kSwitchGrab: {
        // The camera changes when the request reaches the head, not when it finishes. For example,
        // field 10 with settle 3 and two fields: CaptureStart(13, false) gives 14, so start is 14
        // and due is 16.
        b.camera = Arg16(r.args[0]);
        const uint64_t settle = uint64_t(Arg32(r.args[3]));
        r.start = CaptureStart(b, b.field + settle, atBlank && settle == 0);
        r.due = r.start + uint64_t(b.fieldCount);
        TraceEvent(m, b, "SwitchGrab: selected camera", r.handle, b.camera);
        break;
    }
    // A timeout of 0 fields has no deadline (due UINT64_MAX). Only an event ends such a wait.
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

uint8_t Inputs(const Board &b) {
    uint8_t in = b.outputs;
    for (int i = 0; i < kIoLines; ++i)
        if (b.ioType[i] == kIoInverted) in = uint8_t(in ^ (1u << i));
    return in;
}

bool EventHappened(const Board &b, const Request &r) {
    const uint32_t mask = uint32_t(Arg32(r.args[0])) & 0xFF;
    const uint32_t levels = uint32_t(Arg32(r.args[1]));
    // A line matches when its input equals its level bit. Any-event needs one masked match and
    // all-events needs every one. With a mask of 0, any never matches and all always does.
    const uint32_t match = ~(uint32_t(Inputs(b)) ^ levels) & mask;
    return r.code == kWaitAnyEvent ? match != 0 : match == mask;
}

// Carries out a request at the start of the field `b.field`. Returns the
// state it ends in.
int8_t Complete(Machine &m, Board &b, Request &r, const char **outcome) {
    *outcome = "done";
    // Settings carried by queued requests take effect only here, when the request finishes, so
    // they apply in queue order.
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
    case kSetPixelFormat:
        b.format = ArgU16(r.args[0]);
        break;
    case kGrab:
    case kSwitchGrab: {
        // A SwitchGrab address arrives split into two 32-bit slots, low half first. Builds with a
        // 32-bit uintptr_t use the low half only.
        const uintptr_t address =
            r.code == kGrab
                ? ArgAddress(r.args[0])
                : uintptr_t(uint32_t(r.args[1])) |
                      (sizeof(uintptr_t) > 4 ? uintptr_t(uint64_t(uint32_t(r.args[2])) << 16 << 16)
                                             : 0);
        *outcome = Deliver(m, b, address, r.start) ? "delivered" : "not delivered";
        break;
    }
    case kGrabContinuous:
        // The first capture of a start was delivered by the continuous
        // capture itself; the stop form ends here.
        if (ArgAddress(r.args[0]) == 0) *outcome = "stopped";
        break;
    case kWaitAnyEvent:
    case kWaitAllEvents:
        // The event is checked once more at the deadline. Without it the request ends as timed
        // out, which IsFinished then reports.
        if (!EventHappened(b, r)) {
            *outcome = "timed out";
            return kStateTimedOut;
        }
        *outcome = "event";
        break;
    default:
        break;
    }
    return kStateFinished;
}

void Pop(Board &b) {
    // The popped entry is not cleared. Queue resets an entry with Request{} when it reuses it.
    b.queueHead = (b.queueHead + 1) % kQueueSize;
    --b.queueLength;
}

// Finishes what falls due at the start of the field in progress, in order.
void ServeQueue(Machine &m, Board &b, bool atBlank) {
    while (b.queueLength > 0) {
        Request &r = Head(b);
        if (!r.scheduled) Schedule(m, b, r, atBlank);
        // A request is due by its field, and an event wait also becomes due on any later field
        // once its event has happened.
        bool due = r.due <= b.field;
        // Event waits are skipped in their arrival field. On a later field, a matching event ends
        // the wait before its deadline.
        if ((r.code == kWaitAnyEvent || r.code == kWaitAllEvents) && b.field > r.readyField &&
            EventHappened(b, r))
            due = true;
        if (!due) return;
        // A grab whose capture lost a field takes the next capture.
        const bool start = r.code == kGrabContinuous && ArgAddress(r.args[0]) != 0;
        // A capture that lost a field is moved rather than finished. Returning leaves every later
        // request waiting behind it, so queue order is kept.
        if (r.code == kGrab || r.code == kSwitchGrab || start) {
            bool dropped = false;
            for (uint64_t f = r.start; f < r.due; ++f)
                dropped = dropped || FieldDropped(m, b, f);
            if (dropped) {
                b.errors |= ZTV_ERROR_DROPPED;
                // A continuous start follows the continuous capture that NextField has already
                // moved. Any other grab takes the next start from the current field, counted as at
                // the blank.
                r.start =
                    start && b.continuous ? b.continuousStart : CaptureStart(b, b.field, true);
                r.due = r.start + uint64_t(b.fieldCount);
                TraceEvent(m, b, "field lost; capture moved to field", r.handle,
                           (long long)r.start);
                return;
            }
        }
        const char *outcome;
        // The state is recorded before the pop, so IsFinished sees the outcome as soon as the
        // request leaves the queue.
        const int8_t state = Complete(m, b, r, &outcome);
        Record(b, r.handle, state);
        TraceFinished(m, b, r, outcome);
        Pop(b);
    }
}

void FireStrobe(Machine &m, Board &b, int16_t selector, char kind) {
    // The log keeps the last kStrobeLog firings. The 17th firing overwrites the first.
    Strobe &s = b.strobes[b.strobeCount % kStrobeLog];
    s.selector = selector;
    s.kind = kind;
    s.field = b.field;
    ++b.strobeCount;
    const char *name = kind == 'F' ? "FireStrobe" : kind == 'S' ? "SyncStrobe" : "TriggerStrobe";
    if (Tracing(m)) {
        trace::Clear(m.line);
        trace::Append(m.line, "%8llu  board %d  strobe %d fired (%s)", (unsigned long long)b.field,
                      b.index, selector, name);
        Emit(m);
    }
}

// The start of field b.field + 1.
void NextField(Machine &m, Board &b) {
    // Order at each field start: the continuous capture is delivered first, then strobes fire,
    // then the queue is served at the blank. A start request therefore finishes in the same field
    // as its first delivered capture.
    ++b.field;
    // A capture from continuousStart ends when the field reaches continuousStart + fieldCount. For
    // example, start 4 with two fields is delivered at the start of field 6.
    if (b.continuous && b.field >= b.continuousStart + uint64_t(b.fieldCount)) {
        bool lost = false;
        for (uint64_t f = b.continuousStart; f < b.field; ++f)
            lost = lost || FieldDropped(m, b, f);
        bool failed = false;
        if (lost)
            b.errors |= ZTV_ERROR_DROPPED;
        else
            failed = !Deliver(m, b, b.continuousFrame, b.continuousStart);
        // The next capture starts in the current field, which counts as at the blank. For two
        // fields that means the next even field.
        b.continuousStart = CaptureStart(b, b.field, true);
        // A frame that can no longer be written ends continuous grabbing.
        if (failed) {
            b.stopAfterCapture = true;
            TraceEvent(m, b, "continuous capture not delivered; stopped at field", 0,
                       (long long)b.field);
        }
        // A lost capture does not count. With 3 captures and one lost, four captures are made
        // before grabbing stops.
        if (!lost && b.continuousLeft > 0 && --b.continuousLeft == 0) b.stopAfterCapture = true;
        if (b.stopAfterCapture) StopContinuous(b);
    }
    for (int s = 0; s < kSelectors; ++s) {
        // Fires once at the start of the first field at or after syncField, then disarms.
        if (b.syncArmed[s] && b.field >= b.syncField[s]) {
            b.syncArmed[s] = false;
            FireStrobe(m, b, int16_t(s), 'S');
        }
        // Fires at a field start when any input in the mask is set, then disarms.
        if (b.triggerArmed[s] && (Inputs(b) & b.triggerMask[s])) {
            b.triggerArmed[s] = false;
            FireStrobe(m, b, int16_t(s), 'T');
        }
    }
    ServeQueue(m, b, true);
}

// A busy board must step field by field through catch-up. An idle one can jump.
bool Busy(const Board &b) {
    if (b.queueLength > 0 || b.continuous) return true;
    for (int s = 0; s < kSelectors; ++s)
        if (b.syncArmed[s] || b.triggerArmed[s]) return true;
    return false;
}

// Real time: brings the board's field counter up to the clock.
void CatchUp(Machine &m, Board &b) {
    if (m.settings.time != kTimeReal) return;
    const uint64_t target = FieldAt(b, Clock::now());
    // Far behind with only continuous grabbing to do: the captures nobody
    // could have seen are skipped.
    if (b.continuous && b.queueLength == 0 && target > b.field + 8) {
        // For example, field 100 with target 120 jumps to 116, and the next capture starts at 116.
        // Only the last few fields are stepped, so at most a couple of captures are delivered.
        b.field = target - 4;
        b.continuousStart = CaptureStart(b, b.field, true);
    }
    while (b.field < target) {
        // With nothing left to time, the counter jumps straight to the clock.
        if (!Busy(b)) {
            b.field = target;
            break;
        }
        NextField(m, b);
    }
}

// --- Board state -------------------------------------------------------

void ApplyStandard(Board &b, int16_t standard) {
    // The clock restarts only when the standard really changes. Resolution and window are reset to
    // the full picture either way.
    if (standard != b.standard) {
        b.standard = standard;
        RestartClock(b);
    }
    b.xres = FullWidth(standard);
    b.yres = FullHeight(standard);
    b.left = b.top = 0;
    b.width = b.xres;
    b.height = b.yres;
}

// Ends every pending request as discarded. Only the head can have acted
// already, as it reached the head: a start of continuous grabbing turned the
// capture on into its frame, a stop asked for the end of the capture in
// progress. Both are undone, so that the board writes nothing more into the
// frame of a discarded start (the application may free it) and a discarded
// stop leaves the capture running.
void Discard(Machine &m, Board &b) {
    if (b.queueLength > 0 && Head(b).scheduled && Head(b).code == kGrabContinuous) {
        if (ArgAddress(Head(b).args[0]) != 0)
            StopContinuous(b);
        else
            b.stopAfterCapture = false;
    }
    // Each discarded request is recorded, so IsFinished answers discarded for it.
    while (b.queueLength > 0) {
        Request &r = Head(b);
        Record(b, r.handle, kStateDiscarded);
        TraceFinished(m, b, r, "discarded");
        Pop(b);
    }
}

// Runs at machine creation, allocation, free and reset. Error bits are cleared after Discard, so
// its effects leave none. The strobe log and its count are kept.
void Defaults(Machine &m, Board &b) {
    Discard(m, b);
    StopContinuous(b);
    b.errors = 0;
    b.detectMode = ZTV_DETECT_AUTO;
    // Going back from a forced standard restarts the field clock at the
    // camera's rate.
    ApplyStandard(b, CameraStandard(b));
    // Two-field captures are the default, so captures start on even fields.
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

// Keeps the window inside the picture after a change of resolution.
void FitWindow(Board &b) {
    // The window is shrunk first and then moved back inside. For example, a new xres of 320 with
    // left 400 and width 240 keeps width 240 and moves left to 80.
    if (b.width > b.xres) b.width = b.xres;
    if (b.height > b.yres) b.height = b.yres;
    if (b.left + b.width > b.xres) b.left = b.xres - b.width;
    if (b.top + b.height > b.yres) b.top = b.yres - b.height;
}

// The board named by the grabber record at `address`, or null. A token
// that looks like one of ours but is no longer live marks the board it names.
Board *BoardOf(Machine &m, uintptr_t address) {
    GrabberRecord record;
    if (!ReadBytes(m, address, &record, sizeof record)) return nullptr;
    const uint32_t token = uint32_t(record.boardToken);
    // Bits 8 to 11 of the token give the board index. An index past the configured boards is taken
    // as no board.
    const int index = int((token >> 8) & 0xF);
    if (index >= m.settings.boards) return nullptr;
    Board &b = m.boards[index];
    // The whole token must equal the live one. A record holding a token from an earlier allocation
    // names no board.
    if (!b.allocated || b.token != record.boardToken) {
        // Only an allocated board gets the error bit, and only when the token has the layout
        // Transfer builds at allocation.
        if (b.allocated && (token & 0xF00000FFu) == 0x20000001u) b.errors |= ZTV_ERROR_BAD_RECORD;
        return nullptr;
    }
    return &b;
}

// --- Commands ----------------------------------------------------------

struct Reply {
    int32_t value;
    bool ok; // false: the transfer fails
};

// Relies on the command codes being grouped: kWait to kSetCamera, kGrab to kSwitchGrab, plus
// kSetPixelFormat.
bool Queued(uint32_t code) {
    return (code >= kWait && code <= kSetCamera) || (code >= kGrab && code <= kSwitchGrab) ||
           code == kSetPixelFormat;
}

void TraceCommand(Machine &m, const Board *b, const CommandBlock &block, const char *detail,
                  int32_t reply, bool ok) {
    if (!Tracing(m)) return;
    trace::Line &line = m.line;
    // The detail was built in the line buffer's tail by the caller.
    char text[sizeof line.text];
    // The detail is copied out before the line is cleared and rebuilt.
    snprintf(text, sizeof text, "%s", detail);
    trace::Clear(line);
    const uint32_t code = uint32_t(block.slot[0]);
    const char *name = trace::CommandName(code);
    if (b)
        trace::Append(line, "%8llu  board %d  ", (unsigned long long)b->field, b->index);
    else
        trace::Append(line, "       -  board -  ");
    if (name)
        trace::Append(line, "%s(%s)", name, text);
    else
        trace::Append(line, "code %u(%s)", code, text);
    // A queued command reply is traced as a handle, or as "refused" for 0. Other replies beyond ±9
    // are also shown in hex; for example, 1234 shows as "1234 (0x4D2)".
    if (!ok)
        trace::Append(line, " -> transfer failed");
    else if (code == kReset || code == kKillQueue)
        trace::Append(line, " -> done");
    else if (Queued(code))
        trace::Append(line, reply ? " -> request 0x%08X" : " -> 0 refused", uint32_t(reply));
    else if (reply < -9 || reply > 9)
        trace::Append(line, " -> %d (0x%X)", reply, uint32_t(reply));
    else
        trace::Append(line, " -> %d", reply);
    Emit(m);
}

// An out-of-range selector sets the bad-argument bit and answers -1. Callers turn that into their
// own refusal answer: -1 for getters and setters of tables, 0 for strobes.
int16_t Selector(Board &b, Slot s) {
    const int16_t selector = Arg16(s);
    if (selector < 0 || selector >= kSelectors) {
        b.errors |= ZTV_ERROR_BAD_ARGUMENT;
        return -1;
    }
    return selector;
}

// Sets the error bits and hands back the refusal answer in one expression.
int32_t Refused(Board &b, uint32_t bits, int32_t answer) {
    b.errors |= bits;
    return answer;
}

// Queues a request whose arguments were checked; 0 when the queue is full.
int32_t Queue(Machine &m, Board &b, const CommandBlock &block) {
    // A full queue answers 0 and sets no error bit.
    if (b.queueLength >= kQueueSize) return 0;
    Request &r = b.queue[(b.queueHead + b.queueLength) % kQueueSize];
    // The entry is reset, because Pop leaves old contents in the ring.
    r = Request{};
    r.handle = NewHandle(b);
    r.code = uint32_t(block.slot[0]);
    for (int i = 0; i < 5; ++i)
        r.args[i] = block.slot[2 + i];
    // The request is recorded as pending, so IsFinished can answer for it before it reaches the
    // head.
    Record(b, r.handle, kStatePending);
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

// Checks the frame of a grab against the board; 0 or the error bits.
uint32_t CheckGrabFrame(Machine &m, Board &b, uintptr_t address, Frame &frame) {
    uint32_t bad = ReadFrame(m, address, frame);
    if (!bad) bad = CheckFit(m, b, frame);
    return bad;
}

Reply Serve(Machine &m, Board &b, CommandBlock &block, trace::Line &detail) {
    const Slot *s = block.slot;
    const uint32_t code = uint32_t(s[0]);
    switch (code) {
    case kReadRevision:
        return {kRevision, true};
    case kReset:
        Defaults(m, b);
        return {1, true};
    // Reading the errors also clears them, so each bit is reported once.
    case kCheckError: {
        const uint32_t e = b.errors;
        b.errors = 0;
        return {int32_t(e), true};
    }
    case kReadProtection:
        // Protection and serial follow the board index. For example, board 2 has serial
        // kSerialBase + 202.
        return {int16_t(kProtectionBase + b.index), true};
    case kReadSerial:
        return {int32_t(kSerialBase + 101u * uint32_t(b.index)), true};
    case kGetIOType: {
        const int16_t line = Arg16(s[2]);
        trace::Append(detail, "line=%d", line);
        if (line < 0 || line >= kIoLines) return {Refused(b, ZTV_ERROR_BAD_ARGUMENT, -1), true};
        return {b.ioType[line], true};
    }
    case kSetIOType: {
        const int16_t line = Arg16(s[2]), type = Arg16(s[3]);
        trace::Append(detail, "line=%d, type=%d", line, type);
        if (line < 0 || line >= kIoLines || type < kIoPlain || type > kIoInverted)
            return {Refused(b, ZTV_ERROR_BAD_ARGUMENT, -1), true};
        b.ioType[line] = type;
        return {type, true};
    }
    case kReadIO:
        return {Inputs(b), true};
    case kWriteImmediateIO: {
        const uint32_t mask = uint32_t(Arg32(s[2])), levels = uint32_t(Arg32(s[3]));
        trace::Append(detail, "mask=0x%X, levels=0x%X", mask, levels);
        // Only the masked bits change. For example, outputs 0x0F with mask 0x03 and levels 0x01
        // become 0x0D.
        b.outputs = uint8_t((b.outputs & ~mask) | (levels & mask));
        return {b.outputs, true};
    }
    case kWaitVB:
        // In stepped time each call advances exactly one field. In real time the call sleeps until
        // the next field starts and then catches up.
        if (m.settings.time == kTimeStepped) {
            NextField(m, b);
        } else {
            std::this_thread::sleep_until(FieldStart(b, b.field + 1));
            CatchUp(m, b);
        }
        return {1, true};
    case kIsFinished: {
        const uint32_t h = uint32_t(Arg32(s[2]));
        trace::Append(detail, "request=0x%08X", h);
        return {RequestAnswer(b, h), true};
    }
    case kKillQueue:
        Discard(m, b);
        return {1, true};
    case kSetFieldCount: {
        const int32_t n = Arg32(s[2]);
        trace::Append(detail, "count=%d", n);
        // Only 1 and 2 are accepted; anything else answers -1.
        if (n != 1 && n != 2) return {Refused(b, ZTV_ERROR_BAD_ARGUMENT, -1), true};
        b.fieldCount = n;
        return {n, true};
    }
    case kGetFieldCount:
        return {b.fieldCount, true};
    case kSetHoldoffStart:
    case kSetHoldoffWidth:
    case kSetDecisionPoint:
    case kSetDebounce: {
        const int16_t value = Arg16(s[3]);
        trace::Append(detail, "selector=%d, value=%d", Arg16(s[2]), value);
        const int16_t sel = Selector(b, s[2]);
        // Selector has already set the error bit, so only the answer is returned.
        if (sel < 0) return {-1, true};
        if (value < 0) return {Refused(b, ZTV_ERROR_BAD_ARGUMENT, -1), true};
        int16_t *table = code == kSetHoldoffStart    ? b.holdoffStart
                         : code == kSetHoldoffWidth  ? b.holdoffWidth
                         : code == kSetDecisionPoint ? b.decisionPoint
                                                     : b.debounce;
        table[sel] = value;
        return {value, true};
    }
    case kGetHoldoffStart:
    case kGetHoldoffWidth:
    case kGetDecisionPoint:
    case kGetDebounce: {
        trace::Append(detail, "selector=%d", Arg16(s[2]));
        const int16_t sel = Selector(b, s[2]);
        if (sel < 0) return {-1, true};
        const int16_t *table = code == kGetHoldoffStart    ? b.holdoffStart
                               : code == kGetHoldoffWidth  ? b.holdoffWidth
                               : code == kGetDecisionPoint ? b.decisionPoint
                                                           : b.debounce;
        return {table[sel], true};
    }
    case kSetHoldoffMask:
        trace::Append(detail, "mask=0x%X", uint32_t(Arg32(s[2])));
        b.holdoffMask = uint32_t(Arg32(s[2]));
        return {1, true};
    case kGetHoldoffMask:
        return {int32_t(b.holdoffMask), true};
    case kVideoType:
        return {b.standard, true};
    case kGetXResolution:
        return {b.xres, true};
    case kGetYResolution:
        return {b.yres, true};
    case kGetWidth:
        return {b.width, true};
    case kGetHeight:
        return {b.height, true};
    case kGetLeft:
        return {b.left, true};
    case kGetTop:
        return {b.top, true};
    // The camera that a switch would select: the next one, mod kCameras.
    case kGetSwitch:
        return {int16_t((b.camera + 1) % kCameras), true};
    case kGetCamera:
        return {b.camera, true};
    case kGetChromaControl:
        return {int16_t(b.controls.chromaControl), true};
    case kGetLumaControl:
        return {int16_t(b.controls.lumaControl), true};
    case kGetVideoDetect:
        // Answers the standard found on the selected camera, not the detect mode.
        return {DetectedVideo(m, b), true};
    case kTriggerStrobe: {
        trace::Append(detail, "selector=%d, inputs=0x%X", Arg16(s[2]), uint32_t(Arg32(s[3])));
        const int16_t sel = Selector(b, s[2]);
        if (sel < 0) return {0, true};
        // Arming replaces any earlier trigger mask for this selector.
        b.triggerArmed[sel] = true;
        b.triggerMask[sel] = uint32_t(Arg32(s[3])) & 0xFF;
        return {1, true};
    }
    case kSyncStrobe: {
        const int16_t delay = Arg16(s[3]);
        trace::Append(detail, "selector=%d, delay=%d fields, %d", Arg16(s[2]), delay, Arg16(s[4]));
        const int16_t sel = Selector(b, s[2]);
        if (sel < 0) return {0, true};
        // The delay must be at least one field. For example, field 30 with delay 2 fires at the
        // start of field 32.
        if (delay < 1) return {Refused(b, ZTV_ERROR_BAD_ARGUMENT, 0), true};
        b.syncArmed[sel] = true;
        b.syncField[sel] = b.field + uint64_t(delay);
        return {1, true};
    }
    case kFireStrobe: {
        const uint32_t mask = uint32_t(Arg32(s[2]));
        trace::Append(detail, "selectors=0x%X", mask);
        // The mask must be nonzero and use only bits 0 to 3. Each set bit fires its strobe at
        // once.
        if (mask == 0 || (mask >> kSelectors) != 0)
            return {Refused(b, ZTV_ERROR_BAD_ARGUMENT, 0), true};
        for (int i = 0; i < kSelectors; ++i)
            if (mask & (1u << i)) FireStrobe(m, b, int16_t(i), 'F');
        return {1, true};
    }
    case kGetModelNumber:
        return {kModelNumber, true};
    case kWait:
        trace::AppendFlags(detail, ArgU16(s[2]));
        return {Queue(m, b, block), true};
    case kSetContrast:
    case kSetBrightness:
    case kSetHue: {
        const int32_t n = Arg32(s[2]);
        trace::Append(detail, "count=%d, ", n);
        trace::AppendFlags(detail, ArgU16(s[3]));
        // Contrast takes 0 to 511, and brightness and hue take -128 to 127, the same limits
        // picture.cpp clamps to.
        const bool ok = code == kSetContrast ? n >= 0 && n <= 511 : n >= -128 && n <= 127;
        if (!ok) return {Refused(b, ZTV_ERROR_BAD_ARGUMENT, 0), true};
        return {Queue(m, b, block), true};
    }
    case kSetSaturation: {
        const int32_t u = Arg32(s[2]), v = Arg32(s[3]);
        trace::Append(detail, "u=%d, v=%d, ", u, v);
        trace::AppendFlags(detail, ArgU16(s[4]));
        if (u < 0 || u > 511 || v < 0 || v > 511)
            return {Refused(b, ZTV_ERROR_BAD_ARGUMENT, 0), true};
        return {Queue(m, b, block), true};
    }
    case kWaitAnyEvent:
    case kWaitAllEvents:
        trace::Append(detail, "inputs=0x%X, levels=0x%X, timeout=%d fields, ",
                      uint32_t(Arg32(s[2])), uint32_t(Arg32(s[3])), Arg32(s[4]));
        trace::AppendFlags(detail, ArgU16(s[5]));
        if (Arg32(s[4]) < 0) return {Refused(b, ZTV_ERROR_BAD_ARGUMENT, 0), true};
        return {Queue(m, b, block), true};
    case kSwitchCamera:
        trace::AppendFlags(detail, ArgU16(s[2]));
        return {Queue(m, b, block), true};
    case kSetCamera: {
        const int16_t camera = Arg16(s[2]);
        trace::Append(detail, "camera=%d, ", camera);
        trace::AppendFlags(detail, ArgU16(s[3]));
        if (camera < 0 || camera >= kCameras) return {Refused(b, ZTV_ERROR_BAD_ARGUMENT, 0), true};
        return {Queue(m, b, block), true};
    }
    case kGetContrast:
        return {b.controls.contrast, true};
    case kGetBrightness:
        return {b.controls.brightness, true};
    case kGetHue:
        return {b.controls.hue, true};
    case kGetSaturation:
        return {b.controls.saturationU, true};
    case kGrab:
    case kGrabContinuous: {
        const uintptr_t address = ArgAddress(s[2]);
        const uint16_t flags = ArgU16(s[code == kGrab ? 3 : 4]);
        // The stop form carries no frame, so it is queued without a check.
        if (code == kGrabContinuous && address == 0) {
            trace::Append(detail, "stop, ");
            trace::AppendFlags(detail, flags);
            return {Queue(m, b, block), true};
        }
        Frame frame;
        // The frame is checked now against the current format and window. Deliver checks it again
        // at completion, so a later change there still refuses delivery.
        const uint32_t bad = CheckGrabFrame(m, b, address, frame);
        // A record that could not be read is traced by its address alone.
        AppendFrame(detail, address, bad == ZTV_ERROR_BAD_RECORD ? nullptr : &frame);
        if (code == kGrabContinuous) trace::Append(detail, ", captures=%d", ArgU16(s[3]));
        trace::Append(detail, ", ");
        trace::AppendFlags(detail, flags);
        if (bad) {
            // The third format consumes its argument with %.0s, so all three formats take one
            // argument list.
            trace::Append(detail,
                          bad == ZTV_ERROR_FORMAT       ? " [board delivers %s]"
                          : bad == ZTV_ERROR_FRAME_SIZE ? " [frame smaller than %s window]"
                                                        : " [bad frame record%.0s]",
                          bad == ZTV_ERROR_FORMAT ? trace::PixelName(b.format) : "the");
            return {Refused(b, bad, 0), true};
        }
        return {Queue(m, b, block), true};
    }
    case kSwitchGrab: {
        const int16_t camera = int16_t(Arg32(s[2]));
        const uintptr_t address =
            uintptr_t(uint32_t(s[3])) |
            (sizeof(uintptr_t) > 4 ? uintptr_t(uint64_t(uint32_t(s[4])) << 16 << 16) : 0);
        const int32_t settle = Arg32(s[5]);
        trace::Append(detail, "camera=%d, ", Arg32(s[2]));
        Frame frame;
        uint32_t bad = 0;
        // Camera, settle (0 to kMaxSettle fields) and, on 32-bit builds, a zero high address half
        // are checked first. The frame is read only if these pass.
        if (Arg32(s[2]) < 0 || Arg32(s[2]) >= kCameras || settle < 0 || settle > kMaxSettle ||
            (sizeof(uintptr_t) == 4 && uint32_t(s[4]) != 0))
            bad = ZTV_ERROR_BAD_ARGUMENT;
        else
            bad = CheckGrabFrame(m, b, address, frame);
        // Fields from the record are traced whenever it was read, including when it does not fit.
        AppendFrame(detail, address,
                    bad & (ZTV_ERROR_FORMAT | ZTV_ERROR_FRAME_SIZE) || !bad ? &frame : nullptr);
        trace::Append(detail, ", settle=%d fields, ", settle);
        trace::AppendFlags(detail, ArgU16(s[6]));
        (void)camera;
        if (bad) return {Refused(b, bad, 0), true};
        return {Queue(m, b, block), true};
    }
    case kSetVideoLevel: {
        const int32_t n = Arg32(s[2]);
        trace::Append(detail, "count=%d", n);
        // The video level is applied at once, not queued, and must be 1 to 255 counts.
        if (n < 1 || n > 255) return {Refused(b, ZTV_ERROR_BAD_ARGUMENT, 0), true};
        b.controls.videoLevel = n;
        return {1, true};
    }
    case kGetVideoLevel:
        return {b.controls.videoLevel, true};
    case kSetStrobePeriod:
    case kSetDoubleStrobe: {
        const int32_t n = Arg32(s[3]);
        trace::Append(detail, "selector=%d, ticks=%d", Arg16(s[2]), n);
        const int16_t sel = Selector(b, s[2]);
        if (sel < 0) return {0, true};
        const int32_t low = code == kSetStrobePeriod ? 1 : 0;
        // The strobe period must be 1 to 65535 ticks and the double strobe 0 to 65535.
        if (n < low || n > 65535) return {Refused(b, ZTV_ERROR_BAD_ARGUMENT, 0), true};
        (code == kSetStrobePeriod ? b.strobePeriod : b.doubleStrobe)[sel] = n;
        return {1, true};
    }
    case kGetStrobePeriod:
    case kGetDoubleStrobe: {
        trace::Append(detail, "selector=%d", Arg16(s[2]));
        const int16_t sel = Selector(b, s[2]);
        if (sel < 0) return {-1, true};
        return {(code == kGetStrobePeriod ? b.strobePeriod : b.doubleStrobe)[sel], true};
    }
    case kSetPixelFormat: {
        const uint16_t format = ArgU16(s[2]);
        const char *name = trace::PixelName(format);
        if (name)
            trace::Append(detail, "format=%s", name);
        else
            trace::Append(detail, "format=0x%X", format);
        // The format change is queued, so b.format keeps its old value until the request finishes.
        if (!name) return {Refused(b, ZTV_ERROR_BAD_ARGUMENT, 0), true};
        return {Queue(m, b, block), true};
    }
    case kSetXResolution:
    case kSetYResolution: {
        const int16_t v = Arg16(s[2]);
        trace::Append(detail, "value=%d", v);
        const bool x = code == kSetXResolution;
        const int32_t full = x ? FullWidth(b.standard) : FullHeight(b.standard);
        // The value must be between 1 and the current standard's full size. The window is then
        // fitted inside the new picture.
        if (v < 1 || v > full) return {Refused(b, ZTV_ERROR_BAD_ARGUMENT, -1), true};
        (x ? b.xres : b.yres) = v;
        FitWindow(b);
        return {v, true};
    }
    case kSetWidth:
    case kSetHeight:
    case kSetLeft:
    case kSetTop: {
        const int16_t v = Arg16(s[2]);
        trace::Append(detail, "value=%d", v);
        bool ok;
        switch (code) {
        case kSetWidth:
            // Each setter keeps the window inside the picture. For example, with xres 640 and left
            // 100, the width can be 1 to 540.
            ok = v >= 1 && v <= b.xres && b.left + v <= b.xres;
            if (ok) b.width = v;
            break;
        case kSetHeight:
            ok = v >= 1 && v <= b.yres && b.top + v <= b.yres;
            if (ok) b.height = v;
            break;
        case kSetLeft:
            // A move fails when the current size would no longer fit. That is why ztvgrab moves
            // the window to 0,0 before sizing it.
            ok = v >= 0 && v + b.width <= b.xres;
            if (ok) b.left = v;
            break;
        default:
            ok = v >= 0 && v + b.height <= b.yres;
            if (ok) b.top = v;
            break;
        }
        if (!ok) return {Refused(b, ZTV_ERROR_BAD_ARGUMENT, -1), true};
        return {v, true};
    }
    case kSetChromaControl:
    case kSetLumaControl: {
        const uint16_t v = ArgU16(s[2]);
        trace::Append(detail, "value=0x%X", v);
        const uint16_t known = code == kSetChromaControl
                                   ? uint16_t(render::kChromaKill | render::kChromaSwapUV)
                                   : uint16_t(render::kLumaInvert | render::kLumaLowPass);
        // Any bit outside the known ones refuses the whole word, with -1.
        if (v & ~known) return {Refused(b, ZTV_ERROR_BAD_ARGUMENT, -1), true};
        (code == kSetChromaControl ? b.controls.chromaControl : b.controls.lumaControl) = v;
        return {int16_t(v), true};
    }
    case kSetVideoDetect: {
        const int16_t mode = Arg16(s[2]);
        trace::Append(detail, "mode=%s",
                      mode == ZTV_DETECT_AUTO   ? "auto"
                      : mode == ZTV_DETECT_NTSC ? "NTSC"
                      : mode == ZTV_DETECT_PAL  ? "PAL"
                                                : "?");
        if (mode != ZTV_DETECT_AUTO && mode != ZTV_DETECT_NTSC && mode != ZTV_DETECT_PAL)
            return {Refused(b, ZTV_ERROR_BAD_ARGUMENT, -1), true};
        b.detectMode = mode;
        // Auto follows the selected camera's standard. ApplyStandard runs only on a real change,
        // so keeping the same standard leaves the window as it is.
        const int16_t standard = mode == ZTV_DETECT_AUTO ? CameraStandard(b) : mode;
        if (standard != b.standard) ApplyStandard(b, standard);
        return {mode, true};
    }
    default:
        // An unhandled code fails the transfer instead of answering.
        return {0, false};
    }
}

} // namespace

int64_t FieldsToNanoseconds(int16_t standard, uint64_t fields) {
    // n fields take d seconds; whole periods of n fields first, so that no
    // product grows past the period times n.
    const uint64_t n = uint64_t(RateNumerator(standard));
    const uint64_t period = uint64_t(RateDenominator(standard)) * 1000000000u;
    // Example for NTSC: n = 60000 and period = 1001 × 10^9. One field gives (1001 × 10^9 + 59999)
    // / 60000 = 16,683,334 ns, rounded up from 16,683,333.3.
    const uint64_t rest = fields % n * period;
    return int64_t(fields / n * period + (rest + n - 1) / n);
}

uint64_t NanosecondsToFields(int16_t standard, int64_t ns) {
    if (ns <= 0) return 0;
    const uint64_t n = uint64_t(RateNumerator(standard));
    const uint64_t period = uint64_t(RateDenominator(standard)) * 1000000000u;
    // This rounds down, so a field's start maps back to that field. For example, 16,683,334 ns
    // gives 16,683,334 × 60000 / (1001 × 10^9) = 1.00000004, which is field 1.
    return uint64_t(ns) / period * n + uint64_t(ns) % period * n / period;
}

Machine *CreateMachine(const Settings &settings, const Memory &memory) {
    // Settings are clamped to 1 to kMaxBoards boards and 0 to 100 drop percent before any board
    // uses them.
    Machine *m = new (std::nothrow) Machine;
    if (m == nullptr) return nullptr;
    m->settings = settings;
    if (m->settings.boards < 1) m->settings.boards = 1;
    if (m->settings.boards > kMaxBoards) m->settings.boards = kMaxBoards;
    if (m->settings.dropPercent < 0) m->settings.dropPercent = 0;
    if (m->settings.dropPercent > 100) m->settings.dropPercent = 100;
    m->memory = memory;
    m->generation = 0;
    m->pixels = nullptr;
    m->scratch = nullptr;
    trace::Clear(m->line);
    const Clock::time_point now = Clock::now();
    for (int i = 0; i < kMaxBoards; ++i) {
        Board &b = m->boards[i];
        // Every board slot is initialised, though only the first settings.boards are present.
        b = Board{};
        b.index = i;
        b.present = i < m->settings.boards;
        b.epoch = now;
        b.nextHandle = kFirstHandle;
        // The standard is set before Defaults, so ApplyStandard finds no change and the clock
        // keeps this epoch at field 0.
        b.standard = CameraStandard(b);
        Defaults(*m, b);
    }
    return m;
}

void DestroyMachine(Machine *m) {
    if (m == nullptr) return;
    free(m->pixels);
    delete m->scratch;
    delete m;
}

void CatchUpAll(Machine *m) {
    std::lock_guard<std::mutex> lock(m->mutex);
    // Only allocated boards are caught up. A free board's field is brought up to the clock when it
    // is allocated.
    for (int i = 0; i < m->settings.boards; ++i)
        if (m->boards[i].allocated) CatchUp(*m, m->boards[i]);
}

bool Transfer(Machine *m, CommandBlock *block) {
    std::lock_guard<std::mutex> lock(m->mutex);
    const uint32_t code = uint32_t(block->slot[0]);
    trace::Line detail;
    trace::Clear(detail);
    // An injected transfer failure comes first, before any board is looked at or changed.
    if (CodeSet(m->settings.failTransfer, code)) {
        TraceCommand(*m, nullptr, *block, "fault injected", 0, false);
        return false;
    }
    const bool refuse = CodeSet(m->settings.refuse, code);
    Board *board = nullptr;
    Reply reply = {0, true};
    // A code without a trace name is unknown and fails the transfer.
    if (trace::CommandName(code) == nullptr) {
        reply = {0, false};
    } else if (code == kDriverVersion) {
        reply = {640, true};
    } else if (code == kDriverStatus) {
        reply = {int16_t(m->settings.boards), true};
    } else if (code == kBoardAllocate) {
        const int16_t n = Arg16(block->slot[1]);
        trace::Append(detail, "board=%d", n);
        // Allocation needs an index in range, a free board and no injected refusal. Otherwise the
        // reply stays 0.
        if (n >= 0 && n < m->settings.boards && !m->boards[n].allocated && !refuse) {
            Board &b = m->boards[n];
            // An idle free board jumps straight to the clock, so the new allocation starts at the
            // current field.
            CatchUp(*m, b);
            ++m->generation;
            // The board index goes in bits 8 to 11 (read back by BoardOf) and the low 12 bits of
            // the generation in bits 16 to 27. Successive allocations of one board get different
            // tokens until the generation wraps after 4096 allocations.
            b.token = int32_t(0x20000001u | ((m->generation & 0xFFFu) << 16) | (uint32_t(n) << 8));
            b.allocated = true;
            Defaults(*m, b);
            board = &b;
            reply = {b.token, true};
        }
    } else if (code == kBoardFree) {
        const Slot value = block->slot[1];
        // The failure path of allocation hands back the bare token, which
        // is odd; a record address never is.
        if (value <= 0xFFFFFFFFu && (value & 1)) {
            const int32_t token = int32_t(uint32_t(value));
            trace::Append(detail, "token=0x%08X", uint32_t(token));
            // When a token matches more than one board, the last match wins.
            for (int i = 0; i < m->settings.boards; ++i)
                if (m->boards[i].allocated && m->boards[i].token == token) board = &m->boards[i];
        } else {
            trace::Append(detail, "grabber=0x%llx", (unsigned long long)value);
            board = BoardOf(*m, ArgAddress(value));
        }
        if (board && !refuse) {
            CatchUp(*m, *board);
            Defaults(*m, *board);
            board->allocated = false;
            board->token = 0;
            reply = {1, true};
        }
    } else {
        board = BoardOf(*m, ArgAddress(block->slot[1]));
        // An unknown grabber changes nothing. IsFinished answers kRequestUnknown, so waits on it
        // end. Reset and kill-queue fail the transfer, and every other command answers 0.
        if (board == nullptr) {
            // An unknown grabber: nothing is done, and a wait on it ends.
            reply = {code == kIsFinished ? kRequestUnknown : 0,
                     code != kReset && code != kKillQueue};
            trace::Append(detail, "grabber=0x%llx unknown", (unsigned long long)block->slot[1]);
        } else if (refuse) {
            reply = {0, code != kReset && code != kKillQueue};
            trace::Append(detail, "refused by fault injection");
        } else {
            CatchUp(*m, *board);
            reply = Serve(*m, *board, *block, detail);
        }
    }
    // An injected refusal forces the answer to 0, except for reset and kill-queue.
    if (refuse && code != kReset && code != kKillQueue) reply.value = 0;
    TraceCommand(*m, board, *block, detail.text, reply.value, reply.ok);
    if (!reply.ok) return false;
    // The reply is written back zero-extended from 32 bits, so -1 becomes 0xFFFFFFFF in slot 1.
    block->slot[1] = Slot(uint32_t(reply.value));
    return true;
}

} // namespace ztv::board
