// Fault-safe access to this process's own memory, for the virtual board's
// Linux host: a bad address is an error answer, never a crash.
#pragma once

#include "virtual/board.h"

namespace ztv::board {

// process_vm_readv/process_vm_writev on the process itself; where those are
// not available (some emulators), a pipe: the kernel checks the addresses
// of write() and read() the same way.
Memory LinuxMemory();

} // namespace ztv::board
