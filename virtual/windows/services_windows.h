// The board core's Windows host services: fault-safe access to this
// process's memory, the performance counter as the clock, the machine's
// lock, board ownership shared by every process of the session, and the
// ticker thread.
#pragma once

#include <windows.h>

#include "host.h"

namespace ztv::windows_host {

// The boards' ownership: a named object per board, "Local\ztv-virtual-board-N"
// unless ZTV_VIRTUAL_LOCKS gives another prefix in place of
// "Local\ztv-virtual". It exists while its owner holds it, and the system
// closes the owner's handle when the owner ends, however it ends.
constexpr const char *kOwnershipPrefix = "Local\\ztv-virtual";
constexpr const char *kOwnershipVariable = "ZTV_VIRTUAL_LOCKS";

// The process's one host, tracing to the file or stream `trace` (null for
// none). Lines are written with WriteFile, which takes no lock of the C
// runtime's: a ticker thread ended by the program's exit in the middle of a
// line cannot hold up the runtime's last flush.
const ZtvBoardHost &Services(HANDLE trace);

// The fault-safe copies on their own (the command block is read with them
// too).
int ReadMemory(void *context, uintptr_t address, void *bytes, size_t n);
int WriteMemory(void *context, uintptr_t address, const void *bytes, size_t n);

} // namespace ztv::windows_host
