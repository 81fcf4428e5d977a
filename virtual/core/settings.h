// The virtual board's settings, from the ZTV_VIRTUAL_* environment variables
// that the launcher sets (or a user sets by hand).
#pragma once

#include <stddef.h>

#include "host.h"

namespace ztv::settings {

// The variables, by the name the launcher's options use.
constexpr const char *kBoards = "ZTV_VIRTUAL_BOARDS";              // 1-4, default 2
constexpr const char *kTime = "ZTV_VIRTUAL_TIME";                  // real (default) or stepped
constexpr const char *kTrace = "ZTV_VIRTUAL_TRACE";                // file; "-" = standard error
constexpr const char *kDropFields = "ZTV_VIRTUAL_DROP_FIELDS";     // percent, 0-90
constexpr const char *kNoSignal = "ZTV_VIRTUAL_NO_SIGNAL";         // C or B:C, comma list
constexpr const char *kRefuse = "ZTV_VIRTUAL_REFUSE";              // command names or codes
constexpr const char *kFailTransfer = "ZTV_VIRTUAL_FAIL_TRANSFER"; // command names or codes

constexpr int kMaxDropPercent = 90; // beyond this a grab might never complete

// Each parser takes one variable's text, updates the settings and returns
// true, or returns false and leaves a message in `error`.
bool ParseBoards(const char *text, ZtvBoardSettings &settings, char *error, size_t size);
bool ParseTime(const char *text, ZtvBoardSettings &settings, char *error, size_t size);
bool ParseDropFields(const char *text, ZtvBoardSettings &settings, char *error, size_t size);
bool ParseNoSignal(const char *text, ZtvBoardSettings &settings, char *error, size_t size);
// Into settings.refuse or settings.failTransfer.
bool ParseCommands(const char *text, uint8_t *set, char *error, size_t size);

// Reads every variable; a bad one is reported on standard error, prefixed
// with "ztv-virtual: ", and left at its default. The trace path (or null)
// is returned through `trace`.
ZtvBoardSettings FromEnvironment(const char **trace);

} // namespace ztv::settings
