// Bookkeeping of the library's own heap blocks, shared by the platform hosts:
// fixed tables (no allocation inside the observer) behind a lock that the
// host provides.
#pragma once

#include <stddef.h>

namespace heap {

// Decides whether the next allocation fails (FailAllocation countdown).
bool ShouldFail();
// One allocation request of the library: the size it asked for and the block
// it got, null when the request failed (made to fail or refused by the heap).
void Allocated(size_t size, void *block);
// One call of free, null included. False when the block was not live (a
// double or wild free).
bool Freed(void *block);

} // namespace heap
