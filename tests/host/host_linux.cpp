// Linux host: the test executable links the device interposition (it
// defines open, openat, close and ioctl), so the library binds to these when
// it is loaded. Calls on /dev/ztv and /dev/ztv.vxd are answered by the
// scripted driver; every other path goes to the C library. The library's malloc and free are
// redirected through its own relocation entries, and so are its writes to standard error, which the
// tests keep as messages; nothing else in the process is affected.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "elf_imports.h"
#include "heap_observer.h"
#include "host.h"
#include "interpose.h"
#include "ztv2_protocol.h"

namespace {

std::mutex g_mutex;
bool g_present[2] = {true, false};
int g_deviceFd[2] = {-1, -1};
int g_closes;
// Function-local, so that opens made by constructors that run before this
// file's own initialisers (of a library loaded earlier) are kept.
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

// A device open: a real descriptor (of /dev/null) stands for the device.
int OpenDevice(ztv::interpose::Which device, const char *path, int flags) {
    std::lock_guard<std::mutex> lock(g_mutex);
    host::OpenCall call = {path, uint32_t(flags), 0, 0, 0, true, g_present[device]};
    OpenRecords().push_back(call);
    if (!g_present[device]) {
        errno = ENOENT;
        return -1;
    }
    const int fd = ztv::interpose::RealOpen("/dev/null", O_RDWR | O_CLOEXEC, 0);
    g_deviceFd[device] = fd;
    return fd;
}

void Anomaly(unsigned long request, int fd, bool device) {
    char line[96];
    snprintf(line, sizeof line, "ioctl 0x%lx on descriptor %d, %s", request, fd,
             device ? "a device" : "not a device");
    std::lock_guard<std::mutex> lock(g_mutex);
    AnomalyRecords().push_back(line);
}

int Control(int fd, unsigned long request, void *argument) {
    if (request != ZTV_CONTROL_CODE) {
        Anomaly(request, fd, true);
        errno = ENOTTY;
        return -1;
    }
    if (driver::Serve(argument, ZTV_BLOCK_SIZE, ZTV_OUTPUT_SIZE)) return 0;
    errno = EIO;
    return -1;
}

void Closed(int fd) {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_closes;
    for (int &device : g_deviceFd)
        if (device == fd) device = -1;
}

void Other(int fd, unsigned long request) {
    if (request == ZTV_CONTROL_CODE) Anomaly(request, fd, false);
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
    const elf::Replacement observers[] = {
        {"malloc", reinterpret_cast<void *>(ObservedMalloc)},
        {"free", reinterpret_cast<void *>(ObservedFree)},
        {"fwrite", reinterpret_cast<void *>(ObservedFwrite)},
        {"fputs", reinterpret_cast<void *>(ObservedFputs)},
        {"fputc", reinterpret_cast<void *>(ObservedFputc)},
    };
    elf::RedirectImports(map, observers, sizeof observers / sizeof observers[0]);
}

} // namespace

const ztv::interpose::Device ztv::interpose::kDevice = {OpenDevice, Control, Closed, Other};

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
