// Functions of the test program named like two of the library's operations,
// as an application may define them. In the ELF forms the program exports
// them, so a library that bound its own internal calls through the global
// scope would call these instead: they only count, and answer as if the
// wait had ended and as if the driver had refused the request.
#include <stdint.h>

#include <atomic>

#include "host.h"

namespace {
std::atomic<int> g_calls{0};
} // namespace

extern "C" {

int16_t WaitFinished(void *, uint32_t) {
    ++g_calls;
    return 1;
}

uint32_t GrabContinuous(void *, void *, int16_t, uint16_t) {
    ++g_calls;
    return 0;
}

} // extern "C"

int host::NamesakeCalls() { return g_calls.load(); }
