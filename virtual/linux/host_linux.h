// The board core's Linux host services: fault-safe access to this
// process's memory, the monotonic clock, a lock that survives fork, board
// ownership shared by every process of the machine, and the ticker thread.
#pragma once

#include <stdio.h>

#include "../core/host.h"

namespace ztv::linux_host {

// Where the boards' ownership lives unless ZTV_VIRTUAL_LOCKS names another
// folder: one lock file per board, locked by the process that owns it. The
// kernel drops the lock when the owner closes it or ends, however it ends.
constexpr const char *kLockFolder = "/tmp/ztv-virtual";
constexpr const char *kLockVariable = "ZTV_VIRTUAL_LOCKS";

// The process's one host, tracing to `trace` (null for none). The folder of
// the ownership locks is read from the environment once, here.
const ZtvBoardHost &Services(FILE *trace);

// Makes the machine fork-safe: a fork waits until no thread is inside the
// board, and the child starts with the lock free, its own pipe for memory
// access, and the machine told that its ticker is gone.
void WatchForks(ZtvBoardMachine *machine);

} // namespace ztv::linux_host
