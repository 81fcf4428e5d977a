// The stream's clock, pause and lock on POSIX systems.
#include <errno.h>
#include <time.h>

#include "platform.h"

namespace ztvs {

uint64_t NowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Whole seconds and nanoseconds are folded into one nanosecond count.
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

void SleepNs(uint64_t ns) {
    timespec t;
    t.tv_sec = time_t(ns / 1000000000u);
    t.tv_nsec = long(ns % 1000000000u);
    // nanosleep writes the unslept time back into t, so a sleep interrupted by a signal resumes
    // for only what is left.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// A mutex with default attributes.
Lock::Lock() { pthread_mutex_init(&mutex_, nullptr); }
Lock::~Lock() { pthread_mutex_destroy(&mutex_); }
void Lock::Acquire() { pthread_mutex_lock(&mutex_); }
void Lock::Release() { pthread_mutex_unlock(&mutex_); }

} // namespace ztvs
