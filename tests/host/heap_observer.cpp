/*
 * Keeps the heap bookkeeping that the hosts' malloc and free observers report into, under one
 * mutex that this file also uses for the host queries. Allocated marks each fresh block, stores it
 * in the first empty slot of a fixed live table and logs the request. Freed clears the matching
 * slot or counts a bad free, and logs the call. ShouldFail runs the countdown that FailAllocation
 * sets. The history arrays are capped and are cleared by ResetHeap or ForgetHeapHistory.
 */
#include "heap_observer.h"

#include <string.h>

#include <mutex>

#include "host.h"

namespace heap {
namespace {

// When all 4096 slots are taken, a new block is marked but not tracked, so a later free of it
// counts as bad.
constexpr int kCapacity = 4096;
std::mutex g_mutex;
void *g_live[kCapacity];
long g_liveCount;
long g_badFrees;
int g_failCountdown; // 0: never fail

// The order of requests and frees since the last reset; entries beyond the
// capacity are dropped.
constexpr size_t kHistory = 1024;
host::HeapRequest g_requests[kHistory];
size_t g_requestCount;
void *g_frees[kHistory];
size_t g_freeCount;

// A fresh block's first bytes get this marker, so that a field the library
// leaves unset does not read as the zero a fresh page would give.
constexpr unsigned char kFreshMarker = 0xA5;
constexpr size_t kMarkedBytes = 64;

void ForgetHistory() {
    g_requestCount = 0;
    g_freeCount = 0;
}

} // namespace

bool ShouldFail() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_failCountdown == 0) return false;
    // FailAllocation(2): the first call moves 2 to 1 and returns false, and the second moves 1 to
    // 0 and fails. Later calls see 0 and never fail.
    return --g_failCountdown == 0;
}

void Allocated(size_t size, void *block) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The request is logged before the null check, so failed requests appear with a null block.
    if (g_requestCount < kHistory) g_requests[g_requestCount++] = {size, block};
    if (block == nullptr) return;
    // Only the first min(size, 64) bytes are marked: a 10-byte block gets 10 marker bytes.
    memset(block, kFreshMarker, size < kMarkedBytes ? size : kMarkedBytes);
    for (void *&slot : g_live) {
        if (slot == nullptr) {
            slot = block;
            ++g_liveCount;
            return;
        }
    }
}

bool Freed(void *block) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_freeCount < kHistory) g_frees[g_freeCount++] = block;
    // A free of null is logged but is never a bad free.
    if (block == nullptr) return true;
    for (void *&slot : g_live) {
        if (slot == block) {
            slot = nullptr;
            --g_liveCount;
            return true;
        }
    }
    ++g_badFrees;
    // False tells the host not to pass the block on to the real free.
    return false;
}

} // namespace heap

namespace host {

void FailAllocation(int n) {
    std::lock_guard<std::mutex> lock(heap::g_mutex);
    heap::g_failCountdown = n;
}

long LiveBlocks() {
    std::lock_guard<std::mutex> lock(heap::g_mutex);
    return heap::g_liveCount;
}

long BadFrees() {
    std::lock_guard<std::mutex> lock(heap::g_mutex);
    return heap::g_badFrees;
}

void ResetHeap() {
    std::lock_guard<std::mutex> lock(heap::g_mutex);
    // Slots are only cleared; the blocks themselves are not freed.
    for (void *&slot : heap::g_live)
        slot = nullptr;
    heap::g_liveCount = 0;
    heap::g_badFrees = 0;
    heap::g_failCountdown = 0;
    heap::ForgetHistory();
}

std::vector<HeapRequest> HeapRequests() {
    std::lock_guard<std::mutex> lock(heap::g_mutex);
    return std::vector<HeapRequest>(heap::g_requests, heap::g_requests + heap::g_requestCount);
}

std::vector<void *> HeapFrees() {
    std::lock_guard<std::mutex> lock(heap::g_mutex);
    return std::vector<void *>(heap::g_frees, heap::g_frees + heap::g_freeCount);
}

void ForgetHeapHistory() {
    std::lock_guard<std::mutex> lock(heap::g_mutex);
    heap::ForgetHistory();
}

} // namespace host
