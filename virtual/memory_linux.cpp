#include "virtual/memory_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <mutex>

namespace ztv::board {

namespace {

enum Method { kUnknown, kVm, kPipe };

Method g_method = kUnknown;
int g_pipe[2] = {-1, -1};
std::once_flag g_probe;

constexpr size_t kChunk = 4096; // a pipe holds at least this much

void Probe() {
    char from = 1, to = 0;
    iovec local = {&to, 1}, remote = {&from, 1};
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == 1 && to == 1) {
        g_method = kVm;
        return;
    }
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) == 0) g_method = kPipe;
}

// Copies n bytes from `from` to `to` through the pipe, in chunks: write()
// fails with EFAULT for a bad source, read() for a bad destination.
bool PipeCopy(void *to, const void *from, size_t n) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    const char *src = static_cast<const char *>(from);
    char *dst = static_cast<char *>(to);
    while (n > 0) {
        const size_t chunk = n < kChunk ? n : kChunk;
        const ssize_t w = write(g_pipe[1], src, chunk);
        if (w <= 0) return false;
        size_t got = 0;
        bool ok = true;
        while (got < size_t(w)) {
            const ssize_t r = read(g_pipe[0], dst + got, size_t(w) - got);
            if (r <= 0) {
                ok = false;
                break;
            }
            got += size_t(r);
        }
        if (!ok) {
            // Empty the pipe so that the next copy starts clean.
            char sink[256];
            while (read(g_pipe[0], sink, sizeof sink) > 0) {
            }
            return false;
        }
        src += w;
        dst += w;
        n -= size_t(w);
    }
    return true;
}

bool Read(void *, uintptr_t address, void *bytes, size_t n) {
    std::call_once(g_probe, Probe);
    if (address == 0) return false;
    if (n == 0) return true;
    if (g_method == kVm) {
        iovec local = {bytes, n}, remote = {reinterpret_cast<void *>(address), n};
        return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == ssize_t(n);
    }
    if (g_method == kPipe) return PipeCopy(bytes, reinterpret_cast<const void *>(address), n);
    return false;
}

bool Write(void *, uintptr_t address, const void *bytes, size_t n) {
    std::call_once(g_probe, Probe);
    if (address == 0) return false;
    if (n == 0) return true;
    if (g_method == kVm) {
        iovec local = {const_cast<void *>(bytes), n},
              remote = {reinterpret_cast<void *>(address), n};
        return process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == ssize_t(n);
    }
    if (g_method == kPipe) return PipeCopy(reinterpret_cast<void *>(address), bytes, n);
    return false;
}

} // namespace

Memory LinuxMemory() { return Memory{nullptr, Read, Write}; }

} // namespace ztv::board
