// What the capture tool needs from the operating system: PNG encoding, files
// that are never destroyed, the stop signals, the terminal test and the
// device probe. One file per system, but for the outputs, which output.cpp
// builds on the file operations of files.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace ztvgrab {

// Encodes a PNG of height rows of width x channels bytes (channels 1 grey or 3
// R, G, B) into `out`. False, with a reason in `error`, when it cannot.
bool EncodePng(int32_t width, int32_t height, int channels, const uint8_t *const *rows,
               std::vector<uint8_t> *out, char *error, size_t errorSize);

// What an output name is, checked before anything is written.
enum class Target {
    kFile,     // a regular file or nothing yet: written through a temporary
    kInPlace,  // a FIFO or character device: opened and written in place
    kStandard, // "-": standard output
};

// Says how `path` would be written, or why it cannot be (a folder, a symbolic
// link, a missing folder, a socket...), without writing anything.
bool CheckTarget(const char *path, Target *target, char *error, size_t errorSize);

// An output being written. A regular file goes to a new temporary file in
// its folder, created exclusively under an unpredictable name without
// following links, and takes its name only at Commit.
struct Output {
    std::string path;      // the name asked for
    std::string temporary; // the temporary file, empty when written in place
    int handle = -1;       // a descriptor
    bool standard = false; // standard output: never closed
};

// Opens `path` as CheckTarget describes. A FIFO without a reader is waited
// for up to `waitMs` milliseconds.
bool OpenOutput(const char *path, unsigned waitMs, Output *out, char *error, size_t errorSize);

// Writes all of `size` bytes.
bool WriteOutput(Output *out, const void *bytes, size_t size, char *error, size_t errorSize);

// Completes an output: renames a temporary into place, first flushing it to
// the disk when it replaces a file. On failure the temporary is removed and
// whatever had the name before is left as it was.
bool CommitOutput(Output *out, char *error, size_t errorSize);

// Gives an output up: closes it and removes its temporary, if any.
void AbandonOutput(Output *out);

// Calls `onStop` (from a signal handler: it must be async-signal safe) when
// the user asks the program to stop (SIGINT, SIGTERM; Ctrl+C, Ctrl+Break and
// closing the console on Windows). Also makes a write to a closed pipe an
// error rather than the end of the program.
void InstallStopHandler(void (*onStop)());

// Whether standard error is a terminal (the progress line is only for people).
bool ErrorIsTerminal();

// Whether a device of the board's driver exists, whether or not it can be
// used: tells "no device" from "a driver that refused the library".
bool DevicePresent();

// The folder the relative or absolute path `path` names, made absolute, for
// messages.
void AbsoluteFolder(const char *path, char *folder, int folderSize);

// The name after the last separator of `path`.
const char *BaseName(const char *path);

} // namespace ztvgrab
