// Linux host: the test executable defines open, openat, close and ioctl, so
// the library binds to these when it is loaded. Calls on /dev/ztv and
// /dev/ztv.vxd are answered by the scripted driver; every other path goes to
// the C library. The library's malloc and free are redirected through its
// own relocation entries, and so are its writes to standard error, which the
// tests keep as messages; nothing else in the process is affected.
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <link.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>

#include "heap_observer.h"
#include "host.h"

namespace {

constexpr int kOpenCreate = 0100;        // O_CREAT
constexpr int kOpenTmpFile = 020200000;  // O_TMPFILE
constexpr int kOpenReadWrite = 2;        // O_RDWR
constexpr int kOpenCloseExec = 02000000; // O_CLOEXEC
constexpr unsigned long kControlCode = 0x222004;

std::mutex g_mutex;
bool g_present[2] = {true, false};
int g_deviceFd[2] = {-1, -1};
int g_closes;
// Function-local, so that opens made by constructors that run before this
// file's own initialisers (a preloaded stand-in driver) are kept.
std::vector<host::OpenCall> &OpenRecords() {
    static std::vector<host::OpenCall> records;
    return records;
}
std::vector<host::MessageCall> &MessageRecords() {
    static std::vector<host::MessageCall> records;
    return records;
}
std::vector<std::string> &AnomalyRecords() {
    static std::vector<std::string> records;
    return records;
}
void *g_library;

template <typename F> F Real(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int DeviceIndex(const char *path) {
    if (path == nullptr) return -1;
    if (strcmp(path, "/dev/ztv") == 0) return host::kZtv;
    if (strcmp(path, "/dev/ztv.vxd") == 0) return host::kZtvVxd;
    return -1;
}

// A device open: a real descriptor (of /dev/null) stands for the device.
int OpenDevice(int device, const char *path, int flags) {
    std::lock_guard<std::mutex> lock(g_mutex);
    host::OpenCall call = {path, uint32_t(flags), 0, 0, 0, true, g_present[device]};
    OpenRecords().push_back(call);
    if (!g_present[device]) {
        errno = ENOENT;
        return -1;
    }
    using OpenFn = int (*)(const char *, int, ...);
    const int fd = Real<OpenFn>("open")("/dev/null", kOpenReadWrite | kOpenCloseExec);
    g_deviceFd[device] = fd;
    return fd;
}

int Device(int fd) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (int i = 0; i < 2; ++i)
        if (fd >= 0 && g_deviceFd[i] == fd) return i;
    return -1;
}

unsigned ModeArgument(int flags, va_list args) {
    return (flags & kOpenCreate) || (flags & kOpenTmpFile) == kOpenTmpFile ? va_arg(args, unsigned)
                                                                           : 0;
}

// The library's heap, observed.
void *(*g_realMalloc)(size_t);
void (*g_realFree)(void *);

void *ObservedMalloc(size_t size) {
    void *block = heap::ShouldFail() ? nullptr : g_realMalloc(size);
    heap::Allocated(size, block);
    return block;
}

void ObservedFree(void *block) {
    if (heap::Freed(block)) g_realFree(block);
}

// The library's error text, as it writes it to standard error: whole lines
// become messages. The process's own standard error (sanitizer reports
// included) is left alone.
std::string g_errorText;

void KeepErrorText(const char *text, size_t size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_errorText.append(text, size);
    size_t end;
    while ((end = g_errorText.find('\n')) != std::string::npos) {
        MessageRecords().push_back({g_errorText.substr(0, end), "", 0, true});
        g_errorText.erase(0, end + 1);
    }
}

size_t ObservedFwrite(const void *data, size_t size, size_t count, FILE *stream) {
    if (stream != stderr) return fwrite(data, size, count, stream);
    KeepErrorText(static_cast<const char *>(data), size * count);
    return count;
}

int ObservedFputs(const char *text, FILE *stream) {
    if (stream != stderr) return fputs(text, stream);
    KeepErrorText(text, strlen(text));
    return 1;
}

int ObservedFputc(int c, FILE *stream) {
    if (stream != stderr) return fputc(c, stream);
    const char byte = static_cast<char>(c);
    KeepErrorText(&byte, 1);
    return static_cast<unsigned char>(c);
}

// Points the library's relocations of malloc, free and the stdio calls it
// writes standard error with at the observers.
void RedirectImports(void *library) {
    link_map *map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return;
    g_realMalloc = reinterpret_cast<void *(*)(size_t)>(dlsym(RTLD_DEFAULT, "malloc"));
    g_realFree = reinterpret_cast<void (*)(void *)>(dlsym(RTLD_DEFAULT, "free"));
    const ElfW(Sym) *symbols = nullptr;
    const char *strings = nullptr;
    uintptr_t tables[2] = {0, 0};
    size_t sizes[2] = {0, 0};
    for (const ElfW(Dyn) *d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_SYMTAB:
            symbols = reinterpret_cast<const ElfW(Sym) *>(d->d_un.d_ptr);
            break;
        case DT_STRTAB:
            strings = reinterpret_cast<const char *>(d->d_un.d_ptr);
            break;
        case DT_JMPREL:
            tables[0] = d->d_un.d_ptr;
            break;
        case DT_PLTRELSZ:
            sizes[0] = d->d_un.d_val;
            break;
#if UINTPTR_MAX > 0xFFFFFFFFu
        case DT_RELA:
            tables[1] = d->d_un.d_ptr;
            break;
        case DT_RELASZ:
            sizes[1] = d->d_un.d_val;
            break;
#else
        case DT_REL:
            tables[1] = d->d_un.d_ptr;
            break;
        case DT_RELSZ:
            sizes[1] = d->d_un.d_val;
            break;
#endif
        }
    }
#if UINTPTR_MAX > 0xFFFFFFFFu
    using Relocation = ElfW(Rela);
#define ZTV_R_SYM ELF64_R_SYM
#else
    using Relocation = ElfW(Rel);
#define ZTV_R_SYM ELF32_R_SYM
#endif
    const long page = sysconf(_SC_PAGESIZE);
    for (int t = 0; t < 2; ++t) {
        const Relocation *r = reinterpret_cast<const Relocation *>(tables[t]);
        for (size_t i = 0; r != nullptr && i < sizes[t] / sizeof(Relocation); ++i) {
            const char *name = strings + symbols[ZTV_R_SYM(r[i].r_info)].st_name;
            void *target = nullptr;
            if (strcmp(name, "malloc") == 0) target = reinterpret_cast<void *>(ObservedMalloc);
            if (strcmp(name, "free") == 0) target = reinterpret_cast<void *>(ObservedFree);
            if (strcmp(name, "fwrite") == 0) target = reinterpret_cast<void *>(ObservedFwrite);
            if (strcmp(name, "fputs") == 0) target = reinterpret_cast<void *>(ObservedFputs);
            if (strcmp(name, "fputc") == 0) target = reinterpret_cast<void *>(ObservedFputc);
            if (target == nullptr) continue;
            void **slot = reinterpret_cast<void **>(map->l_addr + r[i].r_offset);
            void *start = reinterpret_cast<void *>(uintptr_t(slot) & ~uintptr_t(page - 1));
            mprotect(start, size_t(page) * 2, PROT_READ | PROT_WRITE);
            *slot = target;
        }
    }
}

} // namespace

extern "C" {

int open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const unsigned mode = ModeArgument(flags, args);
    va_end(args);
    const int device = DeviceIndex(path);
    if (device >= 0) return OpenDevice(device, path, flags);
    return Real<int (*)(const char *, int, ...)>("open")(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const unsigned mode = ModeArgument(flags, args);
    va_end(args);
    const int device = DeviceIndex(path);
    if (device >= 0) return OpenDevice(device, path, flags);
    return Real<int (*)(const char *, int, ...)>("open64")(path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const unsigned mode = ModeArgument(flags, args);
    va_end(args);
    const int device = DeviceIndex(path);
    if (device >= 0) return OpenDevice(device, path, flags);
    return Real<int (*)(int, const char *, int, ...)>("openat")(dir, path, flags, mode);
}

int openat64(int dir, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const unsigned mode = ModeArgument(flags, args);
    va_end(args);
    const int device = DeviceIndex(path);
    if (device >= 0) return OpenDevice(device, path, flags);
    return Real<int (*)(int, const char *, int, ...)>("openat64")(dir, path, flags, mode);
}

int close(int fd) {
    const int device = Device(fd);
    if (device >= 0) {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_closes;
        g_deviceFd[device] = -1;
    }
    return Real<int (*)(int)>("close")(fd);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    const bool device = Device(fd) >= 0;
    const bool transfer = request == kControlCode;
    if (device != transfer) {
        char line[96];
        snprintf(line, sizeof line, "ioctl 0x%lx on descriptor %d, %s", request, fd,
                 device ? "a device" : "not a device");
        std::lock_guard<std::mutex> lock(g_mutex);
        AnomalyRecords().push_back(line);
    }
    if (!device) return Real<int (*)(int, unsigned long, ...)>("ioctl")(fd, request, argument);
    if (!transfer) {
        errno = ENOTTY;
        return -1;
    }
    const uint32_t slot = sizeof(void *);
    if (driver::Serve(argument, 8 * slot, 2 * slot)) return 0;
    errno = EIO;
    return -1;
}

} // extern "C"

namespace host {

void SetDevice(Device device, bool present) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_present[device] = present;
}

bool DeviceExists(Device device) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_present[device];
}

bool Load() {
    // Every load must run the library's constructor: an earlier load that is
    // still mapped would hand back its old connection.
    if (void *earlier = dlopen(ZTV_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(earlier);
        fputs("host: the library is still loaded from an earlier load\n", stderr);
        return false;
    }
    g_library = dlopen(ZTV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (g_library != nullptr) RedirectImports(g_library);
    return g_library != nullptr;
}

void Unload() {
    if (g_library != nullptr) dlclose(g_library);
    g_library = nullptr;
}

void *Symbol(const char *name) { return g_library ? dlsym(g_library, name) : nullptr; }

std::vector<OpenCall> Opens() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return OpenRecords();
}

int Closes() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_closes;
}

std::vector<MessageCall> Messages() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return MessageRecords();
}

void ResetRecords() {
    std::lock_guard<std::mutex> lock(g_mutex);
    OpenRecords().clear();
    g_closes = 0;
    MessageRecords().clear();
    g_errorText.clear();
    AnomalyRecords().clear();
}

// Device-control calls on a descriptor that is not a device (the library's
// unconnected state must make none), and other requests on a device.
std::vector<std::string> Anomalies() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return AnomalyRecords();
}

} // namespace host
