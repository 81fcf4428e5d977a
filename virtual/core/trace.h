// Names and text for the virtual board's trace: one line per command and per
// finished request, written so that a user can follow what a program asked
// of the board.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

namespace ztv::trace {

// A command of the protocol's list.
struct Command {
    uint32_t code;
    const char *name;
    const char *arguments; // one argument-kind letter per slot from slot 1
    int reply;             // a ZTV_REPLY_ form
    bool queued;
};

// Every command, in code order.
extern const Command kCommands[];
extern const size_t kCommandCount;

// The command of a code, or null for a code that is not a command.
const Command *FindCommand(uint32_t code);
// The command's name as the command list spells it, or null for a code
// that is not a command.
const char *CommandName(uint32_t code);
// The code of a command name (case-insensitive), or of a decimal code;
// -1 when it names none.
int32_t CommandCode(const char *name, size_t length);
// RGB24, YUV422P, ...; null for a code that is not a pixel type.
const char *PixelName(uint16_t code);

// Text appended to a fixed buffer, always terminated, never overflowing.
struct Line {
    char text[512];
    size_t length;
};
void Clear(Line &line);
void Append(Line &line, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The flags word of a queued command: "flags=0", "flags=NoWait", "flags=NoWait|0x10".
void AppendFlags(Line &line, uint16_t flags);

// A trace sink writing lines to a stream (the context is the FILE *).
void WriteLine(void *stream, const char *line);

} // namespace ztv::trace
