// What the stream needs from the operating system: a monotonic clock, a
// pause, and a lock. One implementation per system.
#pragma once

#include <stdint.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace ztvs {

// Nanoseconds of the host's monotonic clock (CLOCK_MONOTONIC,
// QueryPerformanceCounter).
uint64_t NowNs();

// Sleeps at least about `ns` nanoseconds.
void SleepNs(uint64_t ns);

// A plain mutual-exclusion lock.
class Lock {
  public:
    Lock();
    ~Lock();
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
    void Acquire();
    void Release();

  private:
#if defined(_WIN32)
    CRITICAL_SECTION section_;
#else
    pthread_mutex_t mutex_;
#endif
};

// Holds a lock for a scope.
class Locked {
  public:
    explicit Locked(Lock &lock) : lock_(lock) { lock_.Acquire(); }
    ~Locked() { lock_.Release(); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

  private:
    Lock &lock_;
};

} // namespace ztvs
