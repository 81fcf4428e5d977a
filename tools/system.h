// What the capture tool needs from the operating system: PNG encoding, file
// replacement, the terminal test and the device probe. One file per system.
#pragma once

#include <stdint.h>

namespace ztvgrab {

// Writes a PNG of height rows of width x channels bytes (channels 1 grey or 3
// R, G, B) to `path`. False, with a reason in `error`, when it cannot.
bool WritePng(const char *path, int32_t width, int32_t height, int channels,
              const uint8_t *const *rows, char *error, int errorSize);

// Moves `from` onto `to`, replacing a file already there.
bool MoveIntoPlace(const char *from, const char *to);

// Whether standard error is a terminal (the progress line is only for people).
bool ErrorIsTerminal();

// Whether a device of the board's driver exists, whether or not it can be
// used: tells "no device" from "a driver that refused the library".
bool DevicePresent();

// This process's id, for temporary file names.
int ProcessId();

// The folder the relative or absolute path `path` names, made absolute, for
// messages.
void AbsoluteFolder(const char *path, char *folder, int folderSize);

} // namespace ztvgrab
