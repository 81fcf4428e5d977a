/*
 * Replaces open, open64, openat, openat64, close and ioctl so that opens of the two device names
 * go to kDevice.open, and later ioctls on the descriptors it gave go to kDevice.control. A
 * lock-free table records those descriptors: OpenDevice adds one, close removes it before telling
 * kDevice.closed, and IsDevice and ioctl search it. Every other call reaches the next definition
 * of the function, found with dlsym(RTLD_NEXT).
 */
#include "interpose.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>

#include <atomic>

#include "ztv2_protocol.h"

namespace ztv::interpose {

namespace {

// The device's descriptors, without a lock: a fork can never find one held.
constexpr int kMaxOpen = 16;
// Entries are claimed and cleared with compare-exchange, so two threads opening at once take
// different entries, and a fork never copies a held lock.
std::atomic<int> g_fds[kMaxOpen]; // descriptor + 1, 0 for a free entry

template <typename F> F Next(const char *name) {
    // RTLD_NEXT skips this object and finds the definition loaded after it, so the real call is
    // reached even though these names are the ones the program links to.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int WhichDevice(const char *path) {
    if (path == nullptr) return -1;
    // Only an exact match of the path string counts; any other spelling of the same file passes
    // through to the real open.
    if (strcmp(path, ZTV_DEVICE_LINUX) == 0) return kFirst;
    if (strcmp(path, ZTV_DEVICE_LINUX_SECOND) == 0) return kSecond;
    return -1;
}

int OpenDevice(int which, const char *path, int flags) {
    const int fd = kDevice.open(Which(which), path, flags);
    if (fd < 0) return fd;
    for (std::atomic<int> &entry : g_fds) {
        int expected = 0;
        // The stored value is fd + 1, so that 0 can mark a free entry while descriptor 0 stays
        // usable.
        if (entry.compare_exchange_strong(expected, fd + 1)) return fd;
    }
    // With all 16 entries taken, ioctl and close could not recognise the descriptor, so it is
    // closed through the real close (kDevice.closed is not told) and the open fails with EMFILE.
    RealClose(fd);
    errno = EMFILE;
    return -1;
}

unsigned Mode(int flags, va_list args) {
    // The mode argument is passed only when the flags make open create a file, so it is read only
    // then. O_TMPFILE is matched on all its bits because it includes O_DIRECTORY, which alone
    // brings no mode.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, unsigned) : 0;
}

} // namespace

int RealOpen(const char *path, int flags, unsigned mode) {
    // Looked up once, on the first call, and kept in a function-local static.
    static const auto real = Next<int (*)(const char *, int, ...)>("open");
    return real(path, flags, mode);
}

int RealClose(int fd) {
    static const auto real = Next<int (*)(int)>("close");
    return real(fd);
}

int RealIoctl(int fd, unsigned long request, void *argument) {
    static const auto real = Next<int (*)(int, unsigned long, ...)>("ioctl");
    return real(fd, request, argument);
}

// Hands a device open straight to the real open, so a program built with PassingOn sees the device
// served by whatever sits behind it.
int PassOpen(Which, const char *path, int flags) { return RealOpen(path, flags, 0); }

bool IsDevice(int fd) {
    if (fd < 0) return false;
    for (const std::atomic<int> &entry : g_fds)
        if (entry.load() == fd + 1) return true;
    return false;
}

} // namespace ztv::interpose

using namespace ztv::interpose;

extern "C" {

__attribute__((visibility("default"))) int open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const unsigned mode = Mode(flags, args);
    va_end(args);
    const int which = WhichDevice(path);
    if (which >= 0) return OpenDevice(which, path, flags);
    return RealOpen(path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const unsigned mode = Mode(flags, args);
    va_end(args);
    const int which = WhichDevice(path);
    if (which >= 0) return OpenDevice(which, path, flags);
    static const auto real = Next<int (*)(const char *, int, ...)>("open64");
    return real(path, flags, mode);
}

__attribute__((visibility("default"))) int openat(int dir, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const unsigned mode = Mode(flags, args);
    va_end(args);
    const int which = WhichDevice(path);
    if (which >= 0) return OpenDevice(which, path, flags);
    static const auto real = Next<int (*)(int, const char *, int, ...)>("openat");
    return real(dir, path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int dir, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const unsigned mode = Mode(flags, args);
    va_end(args);
    const int which = WhichDevice(path);
    if (which >= 0) return OpenDevice(which, path, flags);
    static const auto real = Next<int (*)(int, const char *, int, ...)>("openat64");
    return real(dir, path, flags, mode);
}

__attribute__((visibility("default"))) int close(int fd) {
    if (fd >= 0)
        for (std::atomic<int> &entry : g_fds) {
            int expected = fd + 1;
            // The entry is cleared before the real close, so a descriptor number the kernel hands
            // out again afterwards is not taken for the device.
            if (entry.compare_exchange_strong(expected, 0)) {
                if (kDevice.closed) kDevice.closed(fd);
                break;
            }
        }
    return RealClose(fd);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    // Exactly one pointer-sized argument is read, whatever the request.
    void *argument = va_arg(args, void *);
    va_end(args);
    if (IsDevice(fd)) return kDevice.control(fd, request, argument);
    // kDevice.other only looks at the call; the real ioctl still answers it.
    if (kDevice.other) kDevice.other(fd, request);
    return RealIoctl(fd, request, argument);
}

} // extern "C"
