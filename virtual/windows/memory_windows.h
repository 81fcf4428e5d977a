// Fault-safe access to this process's own memory, for the virtual board's
// Windows host: a bad address is an error answer, never a crash.
#pragma once

#include "virtual/board.h"

namespace ztv::board {

// Copies with one string-move instruction; an access fault on it is caught
// by a vectored exception handler, which resumes the copy at its failure
// exit. Unlike WriteProcessMemory, a write to read-only memory is refused
// as the page's protection says.
Memory WindowsMemory();

} // namespace ztv::board
