// The board core's state and the functions its parts share: the field clock
// (clock.cpp), the request queue (queue.cpp), delivery into frames
// (delivery.cpp), the command handlers and what queued commands do
// (commands.cpp, commands_capture.cpp), the trace (trace.cpp)
// and the machine's entry points (machine.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host.h"
#include "render.h"
#include "trace.h"
#include "ztv2_protocol.h"

namespace ztv::board {

typedef ZtvSlot Slot;
typedef ZtvCommandBlock CommandBlock;

enum Code : uint32_t {
#define ZTV_BOARD_CODE_(Name, code, arguments, reply, queued) k##Name = code,
    ZTV_COMMANDS(ZTV_BOARD_CODE_)
#undef ZTV_BOARD_CODE_
};

constexpr int kMaxBoards = ZTV_BOARD_MAX_BOARDS;
constexpr int kCameras = ZTV_BOARD_CAMERAS;
constexpr int kQueueSize = 64;    // pending requests per board; more are refused
constexpr int kHistorySize = 256; // recent requests whose outcome IsFinished can tell
constexpr int kMaxSettle = 60;    // fields a SwitchGrab may wait after switching
constexpr int kSelectors = 4;     // hold-off, debounce, strobe selectors
constexpr int kIoLines = 8;       // digital inputs and outputs

// Identity of board n (stable across runs).
constexpr uint32_t kSerialBase = 500000; // serial number = base + 101 x board
constexpr int16_t kRevision = 0x0103;
constexpr int16_t kModelNumber = 0x0C02;
constexpr int16_t kProtectionBase = 0x5A00; // protection word = base + board

// Request handles: the first one issued, then increasing, wrapping past 0.
constexpr uint32_t kFirstHandle = 0xFFFFFFF0u;

// I/O line types (SetIOType, lines 0-7): 0 to 3 are stored and read back;
// only the inverted type changes what ReadIO reads, types 1 and 2 (trigger,
// strobe) have no effect on the virtual board.
constexpr int16_t kIoPlain = 0;
constexpr int16_t kIoInverted = 3; // the line reads back inverted in ReadIO

// The board's render memory: the largest picture at four bytes a pixel.
constexpr size_t kRenderBytes = size_t(768) * 576 * 4;

inline bool CodeSet(const uint8_t *set, uint32_t code) {
    return code < 256 && (set[code / 8] >> (code % 8)) & 1;
}
inline void SetCode(uint8_t *set, uint32_t code) {
    if (code < 256) set[code / 8] = uint8_t(set[code / 8] | (1u << (code % 8)));
}

// Argument decoding: a 16-bit argument is the low half of its slot, a
// 32-bit one the low 32 bits, an address the whole slot.
inline int16_t Arg16(Slot s) { return int16_t(uint16_t(s & 0xFFFF)); }
inline uint16_t ArgU16(Slot s) { return uint16_t(s & 0xFFFF); }
inline int32_t Arg32(Slot s) { return int32_t(uint32_t(s & 0xFFFFFFFFu)); }
inline uintptr_t ArgAddress(Slot s) { return uintptr_t(s); }

struct Request {
    uint32_t handle;
    uint32_t code;
    Slot args[5]; // slots 2-6 as sent
    bool scheduled;
    uint64_t readyField; // the field in which it reached the head of the queue
    uint64_t start;      // grabs: the first field of the capture
    uint64_t due;        // the field at whose start it finishes
};

struct HistoryEntry {
    uint32_t handle;
    int8_t state; // a ZTV_FINISHED_ answer
};

// A frame record as read and checked.
struct Frame {
    uint16_t pixelType;
    int32_t width, height;
    int planes;
    uintptr_t pixels[3];
    int32_t planeWidth[3];
};

struct Board {
    bool allocated;
    bool claimed; // this process holds the board's system-wide ownership
    int index;
    int32_t token;
    uint32_t errors;

    // Time: the field in progress, and the clock's origin.
    uint64_t field;
    int64_t epoch; // host clock, nanoseconds
    uint64_t epochField;

    // Video.
    int16_t standard;
    int32_t xres, yres, left, top, width, height;
    int32_t fieldCount;
    uint16_t format;
    int16_t camera;
    render::Controls controls;

    // Requests.
    Request queue[kQueueSize];
    int queueHead, queueLength;
    uint32_t nextHandle;
    uint64_t issued;
    HistoryEntry history[kHistorySize];

    // Continuous grabbing.
    bool continuous;
    uintptr_t continuousFrame;
    uint32_t continuousLeft; // captures still to deliver; 0 = until stopped
    uint64_t continuousStart;
    bool stopAfterCapture;

    // Digital I/O and timing.
    uint8_t outputs;
    int16_t ioType[kIoLines];
    int16_t holdoffStart[kSelectors], holdoffWidth[kSelectors];
    int16_t decisionPoint[kSelectors], debounce[kSelectors];
    uint32_t holdoffMask;
    int32_t strobePeriod[kSelectors], doubleStrobe[kSelectors];
    bool syncArmed[kSelectors];
    uint64_t syncField[kSelectors];
    bool triggerArmed[kSelectors];
    uint32_t triggerMask[kSelectors];
};

} // namespace ztv::board

struct ZtvBoardMachine {
    ZtvBoardSettings settings;
    ZtvBoardHost host;
    ztv::board::Board boards[ztv::board::kMaxBoards];
    uint32_t generation;
    // The ticker: running, asked to stop, or wanted but not started.
    bool tickerRunning;
    bool tickerStop;
    // The boards' own render memory and the rendering's line buffers,
    // shared: one transfer runs at a time. Made at the first capture.
    // Rendering runs on the application's thread, whose stack may be small.
    uint8_t *pixels;
    ztv::render::Scratch *scratch;
    ztv::trace::Line line;
};

namespace ztv::board {

using Machine = ZtvBoardMachine;

// Reply of one command: the value for the reply slot, or a failed transfer.
struct Reply {
    int32_t value;
    bool ok;
};

// --- clock.cpp -----------------------------------------------------------
// The field clock at a standard's rate (ZTV_VIDEO_NTSC 60000/1001 fields/s,
// ZTV_VIDEO_PAL 50): nanoseconds from the start of a field to the start of
// the one `fields` later, rounded up so that the field found at that time
// is the later one; and the fields that have begun within `ns` nanoseconds
// of a field's start. Exact and free of overflow up to 2^38 fields.
int64_t FieldsToNanoseconds(int16_t standard, uint64_t fields);
uint64_t NanosecondsToFields(int16_t standard, int64_t ns);
int64_t FieldStart(const Board &b, uint64_t field);
// Whether a command arriving now may still use the field in progress as
// the first of a capture: in stepped time always, in real time during the
// field's vertical blank.
bool AtBlank(const Machine &m, const Board &b);
void RestartClock(const Machine &m, Board &b);
// The start of field b.field + 1: continuous captures, strobes, the queue.
void NextField(Machine &m, Board &b);
// Real time: brings the board's field counter up to the clock.
void CatchUp(Machine &m, Board &b);
// The first field of the next whole capture, for a request that reaches
// the board during field `field`.
uint64_t CaptureStart(const Board &b, uint64_t field, bool atBlank);
bool FieldDropped(const Machine &m, const Board &b, uint64_t field);

// What a queued command does after its handler has queued it, given in its
// row of the command table next to the handler. Null members take the
// plain course: due at the next field boundary, finished there as done,
// nothing to undo, never early, not retried.
struct Steps {
    // Once the request reaches the head: sets r.due (and r.start of a
    // capture), and starts what runs until then.
    void (*schedule)(Machine &m, Board &b, Request &r, bool atBlank);
    // At the start of field r.due, or earlier when `early` says so: carries
    // the request out and returns its IsFinished answer; `outcome` names it
    // for the trace.
    int8_t (*complete)(Machine &m, Board &b, Request &r, const char **outcome);
    // Whether the request may finish at a field boundary before r.due.
    bool (*early)(const Board &b, const Request &r);
    // Undoes what schedule started, when the scheduled head is discarded.
    void (*discard)(Board &b, const Request &r);
    // A capture, retried after a lost field: every field of [r.start,
    // r.due) must arrive, else it is moved to start at the field this
    // returns.
    uint64_t (*retry)(const Board &b, const Request &r);
};

// --- queue.cpp -----------------------------------------------------------
// Queues a request whose arguments were checked; 0 when the queue is full.
int32_t Queue(Machine &m, Board &b, const CommandBlock &block);
void ServeQueue(Machine &m, Board &b, bool atBlank);
// Ends every pending request as discarded, undoing what the head did.
void Discard(Machine &m, Board &b);
int16_t RequestAnswer(const Board &b, uint32_t handle);
void StopContinuous(Board &b);
uint8_t Inputs(const Board &b);

// --- delivery.cpp --------------------------------------------------------
bool CameraLive(const Machine &m, const Board &b, int camera);
int16_t CameraStandard(const Board &b);
// Reads and checks a frame record and its fit to what the board delivers
// now. Returns 0 or the error bits.
uint32_t CheckGrabFrame(Machine &m, Board &b, uintptr_t address, Frame &frame);
// Captures the picture whose first field is `start` into the frame at
// `address`. Answers ZTV_FINISHED_DONE when delivered, ZTV_FINISHED_FAILED
// when the board's own memory failed, 0 when the frame could not take it;
// the board's error bits say why.
int8_t Deliver(Machine &m, Board &b, uintptr_t address, uint64_t start);
bool ReadBytes(Machine &m, uintptr_t address, void *bytes, size_t n);

// --- commands.cpp --------------------------------------------------------
// Serves a command on an allocated board; `detail` receives the decoded
// arguments for the trace.
Reply Serve(Machine &m, Board &b, CommandBlock &block, trace::Line &detail);
// Puts a board back to its state after allocation.
void Defaults(Machine &m, Board &b);
// The steps of a queued command's code (plain ones for any other code).
const Steps &QueuedSteps(uint32_t code);

// --- trace.cpp -----------------------------------------------------------
bool Tracing(const Machine &m);
void Emit(Machine &m);
void TraceCommand(Machine &m, const Board *b, const CommandBlock &block, const char *detail,
                  int32_t reply, bool ok);
void TraceFinished(Machine &m, Board &b, const Request &r, const char *outcome);
void TraceEvent(Machine &m, Board &b, const char *what, uint32_t handle, long long value);
void AppendFrame(trace::Line &line, uintptr_t address, const Frame *frame);

} // namespace ztv::board
