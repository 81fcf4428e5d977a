// The capture tool on Linux: PNG through libpng, POSIX files, signals and
// devices; the library linked as usual.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <png.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "api.h"
#include "files.h"
#include "system.h"
#include "ztv2_protocol.h"

namespace ztvgrab {

Api api;

// Each member of the global `api` table is set to the address of the function of the same name
// that is linked into the program, so the message arguments are never used and the result is
// always kLoaded.
Load LoadApi(char *, int) {
#define ZTVGRAB_API_LINK_(name) api.name = &::name;
    ZTVGRAB_LIBRARY_FUNCTIONS(ZTVGRAB_API_LINK_)
    ZTVGRAB_STREAM_FUNCTIONS(ZTVGRAB_API_LINK_)
#undef ZTVGRAB_API_LINK_
    return Load::kLoaded;
}

namespace {

// Carries a libpng error from OnPngError back to Encode: the jump target that setjmp fills and the
// text of the error.
struct PngFailure {
    jmp_buf jump;
    char message[200];
};

// libpng expects this callback not to return. It copies the message into the PngFailure that was
// given as the error pointer, then longjmps back to the setjmp in Encode.
void OnPngError(png_structp png, png_const_charp message) {
    PngFailure *failure = static_cast<PngFailure *>(png_get_error_ptr(png));
    snprintf(failure->message, sizeof failure->message, "%s", message);
    longjmp(failure->jump, 1);
}

// Warnings are dropped. Only errors end an encoding.
void OnPngWarning(png_structp, png_const_charp) {}

// The vector given to png_set_write_fn is the I/O pointer. Each chunk libpng emits is appended to
// it, so the whole PNG is built in memory.
void OnPngWrite(png_structp png, png_bytep data, png_size_t size) {
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

// Nothing to flush, since the bytes only go into a vector.
void OnPngFlush(png_structp) {}

// Kept apart so that no local of the caller lives across setjmp.
bool Encode(int32_t width, int32_t height, int channels, const uint8_t *const *rows,
            std::vector<uint8_t> *out, PngFailure *failure) {
    // `failure` becomes the error pointer, which is how OnPngError finds its jump buffer and
    // message.
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, OnPngError, OnPngWarning);
    if (png == nullptr) {
        snprintf(failure->message, sizeof failure->message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // setjmp returns nonzero again only when a later libpng call fails and OnPngError longjmps
    // here. Both that path and a missing info struct destroy the structs and report failure.
    if (info == nullptr || setjmp(failure->jump) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, OnPngWrite, OnPngFlush);
    // Fast settings: captures are written while the board keeps delivering.
    png_set_compression_level(png, 1);
    // Only the Sub filter is tried on each row, instead of libpng choosing among several, which
    // keeps encoding quick.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    // Bit depth 8. Any `channels` other than 1 is written as RGB, so rows must hold width x 3
    // bytes in that case.
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    // `rows` must hold `height` pointers, each to a full row of width x channels bytes.
    for (int32_t y = 0; y < height; ++y)
        png_write_row(png, rows[y]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Shared by InstallStopHandler, which sets it, and OnStopSignal, which calls it from the signal
// handler.
void (*stopCallback)() = nullptr;

void OnStopSignal(int) {
    if (stopCallback != nullptr) stopCallback();
}

} // namespace

bool EncodePng(int32_t width, int32_t height, int channels, const uint8_t *const *rows,
               std::vector<uint8_t> *out, char *error, size_t errorSize) {
    // `out` is emptied first, so on success it holds exactly one PNG. After a failure it may hold
    // part of one.
    out->clear();
    PngFailure failure{};
    if (Encode(width, height, channels, rows, out, &failure)) return true;
    snprintf(error, errorSize, "%s", failure.message);
    return false;
}

namespace files {

// lstat does not follow a symbolic link, so a link is reported as kLink and not as what it points
// to. A missing name is kMissing and still succeeds. Any other lstat error returns false with its
// text.
bool Examine(const char *path, Entry *entry, char *error, size_t errorSize) {
    struct stat st;
    if (lstat(path, &st) != 0) {
        if (errno != ENOENT) {
            snprintf(error, errorSize, "%s", strerror(errno));
            return false;
        }
        *entry = Entry::kMissing;
    } else if (S_ISDIR(st.st_mode)) {
        *entry = Entry::kFolder;
    } else if (S_ISLNK(st.st_mode)) {
        *entry = Entry::kLink;
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        *entry = Entry::kInPlace;
    } else {
        *entry = S_ISREG(st.st_mode) ? Entry::kRegular : Entry::kOther;
    }
    return true;
}

// stat follows links. Returns -1 with a reason when the folder cannot be examined, 1 for a folder,
// and 0 for anything else.
int ExamineFolder(const std::string &folder, char *why, size_t whySize) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) {
        snprintf(why, whySize, "%s", errno == ENOENT ? "does not exist" : strerror(errno));
        return -1;
    }
    return S_ISDIR(st.st_mode) ? 1 : 0;
}

bool IsSeparator(char c) { return c == '/'; }

const char kTrailingSeparator[] = "/";

// "out/a.png" gives "out", "/a.png" gives "/", and "a.png" (no slash) gives ".".
std::string FolderOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// "/" and "f" give "/f", while "out" and "f" give "out/f". No separator is doubled.
std::string InFolder(const std::string &folder, const std::string &name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool RandomBytes(uint8_t *bytes, size_t size, char *error, size_t errorSize) {
    // Flags 0 read from the urandom source. A short read counts as a failure, like an error.
    if (getrandom(bytes, size, 0) == ssize_t(size)) return true;
    snprintf(error, errorSize, "no random bytes for a temporary name: %s", strerror(errno));
    return false;
}

int OpenStandardOutput() { return 1; }

// O_NONBLOCK makes opening a FIFO that has no reader fail with ENXIO at once instead of blocking.
// The loop retries every 10 ms until `waited` reaches `waitMs`. With waitMs 25, tries happen at 0,
// 10, 20 and 30 ms, and the fourth failure ends the loop. With waitMs 0 there is a single try.
// O_NOFOLLOW refuses a link, and O_NOCTTY keeps a terminal device from becoming the controlling
// terminal.
int OpenInPlace(const char *path, unsigned waitMs, char *error, size_t errorSize) {
    // A FIFO opens at once only when it has a reader: wait a while for one
    // rather than for ever.
    int handle = -1;
    for (unsigned waited = 0;; waited += 10) {
        handle = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (handle >= 0 || errno != ENXIO || waited >= waitMs) break;
        const timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    if (handle < 0) {
        snprintf(error, errorSize, "%s",
                 errno == ENXIO ? "a FIFO that nobody reads" : strerror(errno));
        return -1;
    }
    // Blocking mode is restored once the descriptor is open, so later writes wait when the pipe is
    // full instead of failing with EAGAIN.
    const int flags = fcntl(handle, F_GETFL);
    if (flags >= 0) fcntl(handle, F_SETFL, flags & ~O_NONBLOCK);
    return handle;
}

int CreateNew(const std::string &name, bool *exists, char *error, size_t errorSize) {
    // O_CREAT with O_EXCL fails when anything, a dangling link included, already has the name. On
    // failure `*exists` tells that case (EEXIST) from other errors. It is left untouched on
    // success.
    const int handle = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0666); // less the umask
    if (handle < 0) {
        *exists = errno == EEXIST;
        snprintf(error, errorSize, "%s", strerror(errno));
    }
    return handle;
}

// Retries writes interrupted by a signal and returns the count written, which may be less than
// `size`. EPIPE is reported as an error only because InstallStopHandler ignores SIGPIPE.
long WriteSome(int handle, const uint8_t *bytes, size_t size, char *error, size_t errorSize) {
    for (;;) {
        const ssize_t written = write(handle, bytes, size);
        if (written >= 0) return long(written);
        if (errno == EINTR) continue;
        snprintf(error, errorSize, "%s",
                 errno == EPIPE ? "the reader closed the pipe" : strerror(errno));
        return -1;
    }
}

bool Flush(int handle, char *error, size_t errorSize) {
    // fsync waits until the file's data reach the disk, which CommitOutput needs before the rename
    // replaces an existing file.
    if (fsync(handle) == 0) return true;
    snprintf(error, errorSize, "%s", strerror(errno));
    return false;
}

bool Close(int handle, char *error, size_t errorSize) {
    if (close(handle) == 0) return true;
    snprintf(error, errorSize, "%s", strerror(errno));
    return false;
}

bool Rename(const std::string &from, const std::string &to, char *error, size_t errorSize) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    snprintf(error, errorSize, "%s", strerror(errno));
    return false;
}

// Errors are ignored. This is only used to clear away a temporary file.
void Remove(const std::string &path) { unlink(path.c_str()); }

} // namespace files

void InstallStopHandler(void (*onStop)()) {
    // The callback is stored before the handlers are installed, so a signal never finds it unset
    // once handling begins.
    stopCallback = onStop;
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    // A second signal ends the program at once, should a write never return
    // (a FIFO whose reader stopped reading).
    action.sa_flags = SA_RESETHAND;
    // No other signals are blocked while the handler runs.
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // With SIGPIPE ignored, a write to a pipe whose reader has gone returns EPIPE, which WriteSome
    // turns into an error.
    signal(SIGPIPE, SIG_IGN);
}

bool ErrorIsTerminal() { return isatty(2) == 1; }

// Tries each of the two device names. A successful open is closed at once. ENOENT, ENODEV and
// ENXIO mean that name has no device, and any other error, such as EBUSY or EACCES, still counts
// as present.
bool DevicePresent() {
    static const char *const kDevices[] = {ZTV_DEVICE, ZTV_DEVICE_SECOND};
    for (const char *path : kDevices) {
        const int fd = open(path, O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        // Busy or not permitted still means a device is there.
        if (errno != ENOENT && errno != ENODEV && errno != ENXIO) return true;
    }
    return false;
}

// realpath resolves the folder of `path` to an absolute name without links. When it fails, the
// folder text as FolderOf gave it is used unchanged. The result is cut to `folderSize` bytes.
void AbsoluteFolder(const char *path, char *folder, int folderSize) {
    const std::string dir = files::FolderOf(path);
    char resolved[PATH_MAX];
    snprintf(folder, size_t(folderSize), "%s",
             realpath(dir.c_str(), resolved) ? resolved : dir.c_str());
}

} // namespace ztvgrab
