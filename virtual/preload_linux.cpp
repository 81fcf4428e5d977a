// The virtual board's Linux host, a library preloaded into any program: it
// defines open, open64, openat, openat64, close and ioctl, answers those on
// /dev/ztv and /dev/ztv.vxd with the board model, and passes every other
// call to the C library.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "virtual/board.h"
#include "virtual/memory_linux.h"
#include "virtual/settings.h"
#include "virtual/trace.h"

namespace {

constexpr unsigned long kControl = 0x222004;
constexpr int kMaxOpen = 8;

// Zero-initialised before any constructor runs, so that opens made by the
// constructors of libraries initialised before this one are served.
struct Host {
    std::mutex mutex;
    ztv::board::Machine *machine;
    bool failed;
    FILE *trace;
    int fds[kMaxOpen];
    int openCount;
};

Host &TheHost() {
    static Host host;
    return host;
}

template <typename F> F Real(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool IsDevice(const char *path) {
    return path != nullptr && (strcmp(path, "/dev/ztv") == 0 || strcmp(path, "/dev/ztv.vxd") == 0);
}

// Makes the machine on the first open of a device. Caller holds the mutex.
bool Start(Host &h) {
    if (h.machine) return true;
    if (h.failed) return false;
    const char *tracePath = nullptr;
    ztv::board::Settings settings = ztv::settings::FromEnvironment(&tracePath);
    if (tracePath) {
        h.trace = strcmp(tracePath, "-") == 0 ? stderr : fopen(tracePath, "we");
        if (h.trace == nullptr)
            fprintf(stderr, "ztv-virtual: cannot write the trace to %s: %s\n", tracePath,
                    strerror(errno));
        else {
            settings.trace = ztv::trace::WriteLine;
            settings.traceContext = h.trace;
        }
    }
    h.machine = ztv::board::CreateMachine(settings, ztv::board::LinuxMemory());
    h.failed = h.machine == nullptr;
    // In real time the boards run on their own: a capture of continuous
    // grabbing lands in the frame even while the program sends nothing.
    // The machine is never freed, so the thread may outlive everything else.
    if (h.machine && settings.time == ztv::board::kTimeReal) {
        ztv::board::Machine *machine = h.machine;
        std::thread([machine] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(4));
                ztv::board::CatchUpAll(machine);
            }
        }).detach();
    }
    return h.machine != nullptr;
}

// A device open: a descriptor of /dev/null stands for the device.
int OpenDevice() {
    Host &h = TheHost();
    std::lock_guard<std::mutex> lock(h.mutex);
    if (!Start(h) || h.openCount >= kMaxOpen) {
        errno = h.machine ? EMFILE : ENOMEM;
        return -1;
    }
    const int fd = Real<int (*)(const char *, int, ...)>("open")("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd >= 0) h.fds[h.openCount++] = fd;
    return fd;
}

bool IsDeviceFd(int fd) {
    Host &h = TheHost();
    std::lock_guard<std::mutex> lock(h.mutex);
    for (int i = 0; i < h.openCount; ++i)
        if (h.fds[i] == fd) return true;
    return false;
}

void Forget(int fd) {
    Host &h = TheHost();
    std::lock_guard<std::mutex> lock(h.mutex);
    for (int i = 0; i < h.openCount; ++i)
        if (h.fds[i] == fd) {
            h.fds[i] = h.fds[--h.openCount];
            return;
        }
}

unsigned Mode(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, unsigned) : 0;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const unsigned mode = Mode(flags, args);
    va_end(args);
    if (IsDevice(path)) return OpenDevice();
    return Real<int (*)(const char *, int, ...)>("open")(path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const unsigned mode = Mode(flags, args);
    va_end(args);
    if (IsDevice(path)) return OpenDevice();
    return Real<int (*)(const char *, int, ...)>("open64")(path, flags, mode);
}

__attribute__((visibility("default"))) int openat(int dir, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const unsigned mode = Mode(flags, args);
    va_end(args);
    if (IsDevice(path)) return OpenDevice();
    return Real<int (*)(int, const char *, int, ...)>("openat")(dir, path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int dir, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const unsigned mode = Mode(flags, args);
    va_end(args);
    if (IsDevice(path)) return OpenDevice();
    return Real<int (*)(int, const char *, int, ...)>("openat64")(dir, path, flags, mode);
}

__attribute__((visibility("default"))) int close(int fd) {
    if (IsDeviceFd(fd)) Forget(fd);
    return Real<int (*)(int)>("close")(fd);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    if (!IsDeviceFd(fd))
        return Real<int (*)(int, unsigned long, ...)>("ioctl")(fd, request, argument);
    if (request != kControl) {
        errno = ENOTTY;
        return -1;
    }
    // The block itself is application memory: it is copied in and out
    // through the same fault-safe access as every record.
    const ztv::board::Memory memory = ztv::board::LinuxMemory();
    CommandBlock block;
    if (!memory.read(memory.context, uintptr_t(argument), &block, sizeof block)) {
        errno = EFAULT;
        return -1;
    }
    if (!ztv::board::Transfer(TheHost().machine, &block)) {
        errno = EIO;
        return -1;
    }
    if (!memory.write(memory.context, uintptr_t(argument), &block, kOutputSize)) {
        errno = EFAULT;
        return -1;
    }
    return 0;
}

} // extern "C"
