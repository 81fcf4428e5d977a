// The stream's clock, pause and lock on Windows.
#include "platform.h"

namespace ztvs {

uint64_t NowNs() {
    LARGE_INTEGER frequency, count;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&count);
    const uint64_t ticks = uint64_t(count.QuadPart), hz = uint64_t(frequency.QuadPart);
    // Whole seconds and the leftover ticks are scaled separately, so ticks times 10^9 never has to
    // fit in 64 bits. For example, 25 ticks at 10 Hz give 2×10^9 + 5×10^8.
    return ticks / hz * 1000000000u + ticks % hz * 1000000000u / hz;
}

void SleepNs(uint64_t ns) {
    // Rounding up to whole milliseconds keeps the sleep at least as long as asked. The clamp keeps
    // the count below INFINITE, with which Sleep would never return.
    const uint64_t ms = (ns + 999999u) / 1000000u;
    Sleep(DWORD(ms > 0xFFFFFFF0u ? 0xFFFFFFF0u : ms));
}

Lock::Lock() { InitializeCriticalSection(&section_); }
Lock::~Lock() { DeleteCriticalSection(&section_); }
void Lock::Acquire() { EnterCriticalSection(&section_); }
void Lock::Release() { LeaveCriticalSection(&section_); }

} // namespace ztvs
