// The virtual board: a model of every board of one machine, answering command
// blocks as the driver does. Platform-neutral: the hosts bring the command
// blocks in and give the model a way to reach the application's memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "channel/command_block.h"

namespace ztv::board {

// Access to the application's memory. The model never dereferences an
// application address itself: every record read and every pixel write goes
// through these, and a false answer means the memory is not there.
struct Memory {
    void *context;
    bool (*read)(void *context, uintptr_t address, void *bytes, size_t n);
    bool (*write)(void *context, uintptr_t address, const void *bytes, size_t n);
};

enum TimeMode : int32_t { kTimeReal = 0, kTimeStepped = 1 };

constexpr int kMaxBoards = 4;
constexpr int kCameras = 4;

// Identity of board n (stable across runs).
constexpr uint32_t kSerialBase = 500000; // serial number = base + 101 x board
constexpr int16_t kRevision = 0x0103;
constexpr int16_t kModelNumber = 0x0C02;
constexpr int16_t kProtectionBase = 0x5A00; // protection word = base + board

// Request handles: the first one issued, then increasing, wrapping past 0.
constexpr uint32_t kFirstHandle = 0xFFFFFFF0u;
// IsFinished answers for requests that ended in another way than finishing.
constexpr int16_t kRequestTimedOut = 2;   // an event wait whose timeout ran out
constexpr int16_t kRequestDiscarded = -2; // removed by KillQueue or Reset
constexpr int16_t kRequestUnknown = -1;   // never issued

// Bits of the I/O line types (SetIOType selectors 0-7).
constexpr int16_t kIoPlain = 0;
constexpr int16_t kIoTrigger = 1;
constexpr int16_t kIoStrobe = 2;
constexpr int16_t kIoInverted = 3; // the line reads back inverted in ReadIO

struct Settings {
    int boards = 2;
    TimeMode time = kTimeReal;
    int dropPercent = 0; // fields lost, 0-100, chosen by a fixed pseudo-random sequence
    // Bit c: camera c of that board carries no signal (camera 3 never does).
    uint8_t deadCameras[kMaxBoards] = {};
    // Bit n of byte n / 8: command code n is refused (answers 0) or its
    // transfer fails.
    uint8_t refuse[32] = {};
    uint8_t failTransfer[32] = {};
    // Receives one line of text (no newline) per command and per finished
    // request; null for no trace.
    void (*trace)(void *context, const char *line) = nullptr;
    void *traceContext = nullptr;
};

inline bool CodeSet(const uint8_t *set, uint32_t code) {
    return code < 256 && (set[code / 8] >> (code % 8)) & 1;
}
inline void SetCode(uint8_t *set, uint32_t code) {
    if (code < 256) set[code / 8] = uint8_t(set[code / 8] | (1u << (code % 8)));
}

struct Machine;

// Makes the boards of one machine; null when memory runs out. The only later
// allocation is the boards' render memory, made once at the first capture.
Machine *CreateMachine(const Settings &settings, const Memory &memory);
void DestroyMachine(Machine *machine);

// Answers one command block in place (slot 1 receives the reply). Returns
// false for a failed transfer, leaving the block as it was. Transfers are
// served one at a time; a WaitVB in real time holds the others up until the
// vertical blank.
bool Transfer(Machine *machine, CommandBlock *block);

// The field clock at a standard's rate (ZTV_VIDEO_NTSC 60000/1001 fields/s,
// ZTV_VIDEO_PAL 50): nanoseconds from the start of a field to the start of the
// one `fields` later, rounded up so that the field found at that time is the
// later one; and the fields that have begun within `ns` nanoseconds of a
// field's start. Exact and free of overflow up to 2^38 fields (over a century).
int64_t FieldsToNanoseconds(int16_t standard, uint64_t fields);
uint64_t NanosecondsToFields(int16_t standard, int64_t ns);

// Real time: brings every board up to the clock, delivering the captures of
// continuous grabbing and finishing what fell due, also while the program
// sends no command. Does nothing in stepped time.
void CatchUpAll(Machine *machine);

} // namespace ztv::board
