// A host of the board core for tests, in this process: memory is this
// process's own (with a range that refuses writes, as read-only pages do),
// the clock is made up unless real time is asked for, and the core's own
// memory, its thread and the other processes' ownership are the test's to
// deny.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host.h"
#include "ztv2_protocol.h"

struct CoreHost {
    std::vector<std::string> lines;
    bool tracing = true;
    int allocationsLeft = -1; // -1: no limit; else allocations that still succeed
    bool threadsFail = false;
    bool realClock = false;
    int64_t clock = 0;
    uint8_t takenElsewhere = 0; // bit n: another process holds board n
    uintptr_t readOnlyBegin = 0, readOnlyEnd = 0;
    std::mutex lock;
    std::thread ticker;

    ZtvBoardHost Host() {
        return ZtvBoardHost{
            this, Read,   Write, Allocate,     Release,     Now,  Sleep,
            Lock, Unlock, Claim, ReleaseBoard, StartThread, Join, tracing ? Trace : nullptr};
    }

  private:
    static CoreHost &Of(void *context) { return *static_cast<CoreHost *>(context); }
    static int Read(void *, uintptr_t address, void *bytes, size_t n) {
        if (address == 0) return 0;
        memcpy(bytes, reinterpret_cast<const void *>(address), n);
        return 1;
    }
    static int Write(void *c, uintptr_t address, const void *bytes, size_t n) {
        const CoreHost &h = Of(c);
        if (address == 0 || (address < h.readOnlyEnd && address + n > h.readOnlyBegin)) return 0;
        memcpy(reinterpret_cast<void *>(address), bytes, n);
        return 1;
    }
    static void *Allocate(void *c, size_t n) {
        CoreHost &h = Of(c);
        if (h.allocationsLeft == 0) return nullptr;
        if (h.allocationsLeft > 0) --h.allocationsLeft;
        return malloc(n);
    }
    static void Release(void *, void *block) { free(block); }
    static int64_t Now(void *c) {
        if (!Of(c).realClock) return Of(c).clock;
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    static void Sleep(void *c, int64_t ns) {
        if (!Of(c).realClock) {
            Of(c).clock = ns;
            return;
        }
        std::this_thread::sleep_until(
            std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns)));
    }
    static void Lock(void *c) { Of(c).lock.lock(); }
    static void Unlock(void *c) { Of(c).lock.unlock(); }
    static int Claim(void *c, int board) {
        return (Of(c).takenElsewhere >> board) & 1 ? ZTV_CLAIM_TAKEN : ZTV_CLAIM_OWNED;
    }
    static void ReleaseBoard(void *, int) {}
    static int StartThread(void *c, void (*run)(void *), void *argument) {
        if (Of(c).threadsFail) return 0;
        Of(c).ticker = std::thread(run, argument);
        return 1;
    }
    static void Join(void *c) { Of(c).ticker.join(); }
    static void Trace(void *c, const char *line) { Of(c).lines.push_back(line); }
};
