/*
 * Holds the protocol's command table and the text of the trace. The table comes from the
 * ZTV_COMMANDS list and is searched by code (FindCommand, CommandName) and by name or decimal code
 * (CommandCode). Line gathers text in a fixed buffer through Clear and Append. Each board-side
 * Trace function returns at once when the host has no trace callback. Otherwise it clears the
 * machine's one shared Line, appends the field counter, board, command and outcome, and hands the
 * text to the callback through Emit.
 */
#include "trace.h"

#include <stdarg.h>
#include <string.h>
#include <strings.h>

#include "machine.h"
#include "ztv2_protocol.h"

namespace ztv::trace {

// One entry per command in ZTV_COMMANDS, with queued turned into a bool. The static_assert stops
// the build if the count differs from ZTV_COMMAND_COUNT.
const Command kCommands[] = {
#define ZTV_TRACE_COMMAND_(Name, code, arguments, reply, queued)                                   \
    {code, #Name, arguments, reply, queued != 0},
    ZTV_COMMANDS(ZTV_TRACE_COMMAND_)
#undef ZTV_TRACE_COMMAND_
};
const size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];
static_assert(sizeof kCommands / sizeof kCommands[0] == ZTV_COMMAND_COUNT, "every command");

// A linear search returning the first entry with the code.
const Command *FindCommand(uint32_t code) {
    for (const Command &c : kCommands)
        if (c.code == code) return &c;
    return nullptr;
}

const char *CommandName(uint32_t code) {
    const Command *c = FindCommand(code);
    return c ? c->name : nullptr;
}

int32_t CommandCode(const char *name, size_t length) {
    if (length == 0) return -1;
    bool digits = true;
    for (size_t i = 0; i < length; ++i)
        digits = digits && name[i] >= '0' && name[i] <= '9';
    // An all-digit text of at most four digits counts only if it is a known code, so "0042" gives
    // 42 when 42 is a command. A mix such as "12a" goes on to the name search.
    if (digits) {
        if (length > 4) return -1;
        int32_t code = 0;
        for (size_t i = 0; i < length; ++i)
            code = code * 10 + (name[i] - '0');
        return CommandName(uint32_t(code)) != nullptr ? code : -1;
    }
    // A name the board's maker prefixed ("ZTSetPixelFormat") is also known
    // without the prefix.
    for (const Command &c : kCommands) {
        const char *n = c.name;
        // For a name starting with "ZT", the second pass compares the name from its third
        // character, so "setpixelformat" matches "ZTSetPixelFormat". Any other name is compared
        // once.
        for (int form = 0; form < 2; ++form, n += 2) {
            if (strlen(n) == length && strncasecmp(n, name, length) == 0) return int32_t(c.code);
            if (strncmp(c.name, "ZT", 2) != 0) break;
        }
    }
    return -1;
}

const char *PixelName(uint16_t code) {
    switch (code) {
#define ZTV_TRACE_PIXEL_(NAME, name, value, bytes, planes)                                         \
    case value:                                                                                    \
        return #NAME;
        // Gives the upper-case NAME token of the ZTV_PIXEL_FORMATS entry whose value matches.
        ZTV_PIXEL_FORMATS(ZTV_TRACE_PIXEL_)
#undef ZTV_TRACE_PIXEL_
    default:
        return nullptr;
    }
}

void Clear(Line &line) {
    line.text[0] = 0;
    line.length = 0;
}

void Append(Line &line, const char *format, ...) {
    // A full buffer takes nothing more.
    if (line.length >= sizeof line.text - 1) return;
    va_list args;
    va_start(args, format);
    // vsnprintf writes at most the room left and always terminates. It returns the length the text
    // would have had, so a cut-off text is capped at the last usable character below. A negative
    // return leaves length unchanged.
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
    // NoWait is named, and any other bits are shown in hex: 0x10 alone gives "flags=0x10".
    const uint16_t rest = uint16_t(flags & ~ZTV_NOWAIT);
    if (flags & ZTV_NOWAIT) Append(line, "NoWait%s", rest ? "|" : "");
    if (rest) Append(line, "0x%X", rest);
}

void WriteLine(void *stream, const char *line) {
    FILE *file = static_cast<FILE *>(stream);
    fputs(line, file);
    fputc('\n', file);
    // Each line is flushed, so the trace is up to date even if the process stops.
    fflush(file);
}

} // namespace ztv::trace

namespace ztv::board {

bool Tracing(const Machine &m) { return m.host.trace != nullptr; }

// The context passed is the one the host gave with its callback, for WriteLine the FILE *.
void Emit(Machine &m) {
    if (m.host.trace) m.host.trace(m.host.context, m.line.text);
}

// A null frame gives only the address. A pixel type without a name is shown in hex.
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

void TraceFinished(Machine &m, Board &b, const Request &r, const char *outcome) {
    if (!Tracing(m)) return;
    trace::Clear(m.line);
    // The field counter is padded to eight columns so the lines align.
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

void TraceCommand(Machine &m, const Board *b, const CommandBlock &block, const char *detail,
                  int32_t reply, bool ok) {
    if (!Tracing(m)) return;
    trace::Line &line = m.line;
    trace::Clear(line);
    // Slot 0 of the block holds the command code.
    const uint32_t code = uint32_t(block.slot[0]);
    const trace::Command *command = trace::FindCommand(code);
    if (b)
        trace::Append(line, "%8llu  board %d  ", (unsigned long long)b->field, b->index);
    else
        trace::Append(line, "       -  board -  ");
    if (command)
        trace::Append(line, "%s(%s)", command->name, detail);
    else
        trace::Append(line, "code %u(%s)", code, detail);
    // A failed transfer is reported first. A command whose reply form is ZTV_REPLY_SUCCESS shows
    // "done". A queued command shows its request handle, or "refused" for 0. Any other reply is
    // shown in decimal, with hex added outside -9 to 9.
    if (!ok)
        trace::Append(line, " -> transfer failed");
    else if (command && command->reply == ZTV_REPLY_SUCCESS)
        trace::Append(line, " -> done");
    else if (command && command->queued)
        trace::Append(line, reply ? " -> request 0x%08X" : " -> 0 refused", uint32_t(reply));
    else if (reply < -9 || reply > 9)
        trace::Append(line, " -> %d (0x%X)", reply, uint32_t(reply));
    else
        trace::Append(line, " -> %d", reply);
    Emit(m);
}

} // namespace ztv::board
