// Soak: four threads on two boards, two threads sharing each board's grabber,
// issue a fixed, seeded stream of every kind of operation. At the end every
// request issued has finished, the library's heap holds what it held at the
// start, and no operation was refused or flagged an error it should not.
//
// Runs against any driver that behaves like the board with two boards in
// stepped time (the virtual board, preloaded).
//
// The library's malloc and free are counted through its own relocation
// entries, so the count covers exactly what the library allocates and works
// under the sanitizers' allocators too.
#include <dlfcn.h>
#include <link.h>
#include <malloc.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "elf_imports.h"
#include "soak.h"
#include "ztv2_nt.h"

namespace soak {
namespace {

// --- The library's heap ---------------------------------------------------

std::atomic<long> g_liveBlocks{0};
std::atomic<long long> g_liveBytes{0};
std::atomic<long> g_allocations{0};

void *CountedMalloc(size_t size) {
    void *block = malloc(size);
    if (block != nullptr) {
        ++g_liveBlocks;
        ++g_allocations;
        g_liveBytes += (long long)malloc_usable_size(block);
    }
    return block;
}

void CountedFree(void *block) {
    if (block != nullptr) {
        --g_liveBlocks;
        g_liveBytes -= (long long)malloc_usable_size(block);
    }
    free(block);
}

// Points the library's relocations of malloc and free at the counters.
// Returns how many entries were redirected.
int CountLibraryHeap() {
    const elf::Replacement heap[] = {{"malloc", reinterpret_cast<void *>(CountedMalloc)},
                                     {"free", reinterpret_cast<void *>(CountedFree)}};
    return elf::RedirectImports(elf::FindLoaded("libztv2_nt.so"), heap, 2);
}

} // namespace

void Run(Worker &w) {
    NewFrame(w);
    for (w.operation = 0; w.operation < kOperationsPerThread; ++w.operation) {
        if (w.operation % kPhaseLength == kPhaseLength - 1) {
            Drain(w);
            Arrive(w.board->barrier, kThreadsPerBoard);
            if (w.leader) Exclusive(w);
            Arrive(w.board->barrier, kThreadsPerBoard);
            if (w.frameFormat != w.board->format) NewFrame(w);
            continue;
        }
        const int kind = Pick(w.random, 0, 99);
        if (kind < 18)
            Grabs(w);
        else if (kind < 33)
            QueuedSetters(w);
        else if (kind < 38)
            WaitingSetters(w);
        else if (kind < 58)
            Getters(w);
        else if (kind < 70)
            InputsAndStrobes(w);
        else if (kind < 72)
            NewFrame(w);
        else if (kind < 92)
            ResolveOldest(w, Chance(w.random, 50));
        else
            WaitVB(w.board->grabber);
    }
    Drain(w);
    FreeFrame(w.frame);
    w.frame = nullptr;
}

} // namespace soak

using namespace soak;

int main() {
    const auto start = std::chrono::steady_clock::now();
    if (CountLibraryHeap() < 2) {
        fprintf(stderr, "FAIL: the library's malloc and free were not found\n");
        return 1;
    }
    if (OpenLibrary(nullptr, 0) != kBoards) {
        fprintf(stderr,
                "FAIL: no driver with %d boards (run with the virtual board preloaded, "
                "ZTV_VIRTUAL_BOARDS=2 ZTV_VIRTUAL_TIME=stepped)\n",
                kBoards);
        return 1;
    }
    const long blocksAtStart = g_liveBlocks, bytesAtStart = long(g_liveBytes.load());

    Board boards[kBoards];
    Worker workers[kBoards * kThreadsPerBoard];
    int failures = 0;
    for (int b = 0; b < kBoards; ++b) {
        boards[b].index = b;
        boards[b].grabber = AllocateFG(int16_t(b));
        if (boards[b].grabber == nullptr) {
            fprintf(stderr, "FAIL: AllocateFG(%d)\n", b);
            return 1;
        }
        boards[b].standard = VideoType(boards[b].grabber);
    }
    for (int i = 0; i < kBoards * kThreadsPerBoard; ++i) {
        Worker &w = workers[i];
        w.board = &boards[i / kThreadsPerBoard];
        w.id = i;
        w.leader = i % kThreadsPerBoard == 0;
        w.random.state = 0x5EED0000u + uint64_t(i);
        w.issued.reserve(kOperationsPerThread + 64);
        if (w.leader) BaseGeometry(w);
    }

    std::vector<std::thread> threads;
    for (Worker &w : workers)
        threads.emplace_back(Run, std::ref(w));
    for (std::thread &t : threads)
        t.join();

    // Every request issued has ended as it should.
    long requests = 0, grabs = 0;
    for (Worker &w : workers) {
        for (const Issued &issued : w.issued) {
            const int16_t answer = IsFinished(w.board->grabber, issued.request);
            if (!Accepted(answer, issued.expect))
                Fail(w, "at the end, request 0x%08X of operation %d answers %d", issued.request,
                     issued.operation, answer);
        }
        w.errorBits |= uint32_t(CheckError(w.board->grabber));
        const uint32_t wrong = ZTV_ERROR_FORMAT | ZTV_ERROR_FRAME_SIZE | ZTV_ERROR_BAD_RECORD |
                               ZTV_ERROR_BAD_ARGUMENT | ZTV_ERROR_BAD_ADDRESS;
        if (w.errorBits & wrong) Fail(w, "the board reported errors 0x%X", w.errorBits & wrong);
        failures += w.failures;
        requests += w.requests;
        grabs += w.grabs;
    }
    for (Board &b : boards)
        FreeFG(b.grabber);

    const long blocksAtEnd = g_liveBlocks, bytesAtEnd = long(g_liveBytes.load());
    if (blocksAtEnd != blocksAtStart || bytesAtEnd != bytesAtStart) {
        fprintf(stderr,
                "FAIL: the library's heap held %ld blocks (%ld bytes) at the start, "
                "%ld (%ld bytes) at the end\n",
                blocksAtStart, bytesAtStart, blocksAtEnd, bytesAtEnd);
        ++failures;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("soak: %d threads on %d boards, %d operations, %ld requests (%ld grabs), "
           "%ld library allocations, %.1f s: %s\n",
           kBoards * kThreadsPerBoard, kBoards, kBoards * kThreadsPerBoard * kOperationsPerThread,
           requests, grabs, g_allocations.load(), seconds, failures ? "FAIL" : "PASS");
    return failures ? 1 : 0;
}
