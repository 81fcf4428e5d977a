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
#include "system.h"

namespace ztvgrab {

Api api;

Load LoadApi(char *, int) {
#define ZTVGRAB_API_LINK_(name) api.name = &::name;
    ZTVGRAB_LIBRARY_FUNCTIONS(ZTVGRAB_API_LINK_)
    ZTVGRAB_STREAM_FUNCTIONS(ZTVGRAB_API_LINK_)
#undef ZTVGRAB_API_LINK_
    return Load::kLoaded;
}

namespace {

struct PngFailure {
    jmp_buf jump;
    char message[200];
};

void OnPngError(png_structp png, png_const_charp message) {
    PngFailure *failure = static_cast<PngFailure *>(png_get_error_ptr(png));
    snprintf(failure->message, sizeof failure->message, "%s", message);
    longjmp(failure->jump, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void OnPngWrite(png_structp png, png_bytep data, png_size_t size) {
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

void OnPngFlush(png_structp) {}

// Kept apart so that no local of the caller lives across setjmp.
bool Encode(int32_t width, int32_t height, int channels, const uint8_t *const *rows,
            std::vector<uint8_t> *out, PngFailure *failure) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, OnPngError, OnPngWarning);
    if (png == nullptr) {
        snprintf(failure->message, sizeof failure->message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(failure->jump) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, OnPngWrite, OnPngFlush);
    // Fast settings: captures are written while the board keeps delivering.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (int32_t y = 0; y < height; ++y)
        png_write_row(png, rows[y]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

void Say(char *error, size_t size, const char *text) { snprintf(error, size, "%s", text); }

// The folder of `path` ("." for a bare name), for the checks of its entry.
std::string FolderOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void (*stopCallback)() = nullptr;

void OnStopSignal(int) {
    if (stopCallback != nullptr) stopCallback();
}

} // namespace

bool EncodePng(int32_t width, int32_t height, int channels, const uint8_t *const *rows,
               std::vector<uint8_t> *out, char *error, size_t errorSize) {
    out->clear();
    PngFailure failure{};
    if (Encode(width, height, channels, rows, out, &failure)) return true;
    snprintf(error, errorSize, "%s", failure.message);
    return false;
}

bool CheckTarget(const char *path, Target *target, char *error, size_t errorSize) {
    if (strcmp(path, "-") == 0) {
        *target = Target::kStandard;
        return true;
    }
    if (*path == '\0') {
        Say(error, errorSize, "an empty file name");
        return false;
    }
    if (path[strlen(path) - 1] == '/') {
        Say(error, errorSize, "is a folder name (it ends with /), not a file name");
        return false;
    }
    struct stat st;
    if (lstat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            Say(error, errorSize, "is a folder; give a file name");
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            Say(error, errorSize,
                "is a symbolic link; it is never replaced or written through: give the name "
                "of the file it points to");
            return false;
        }
        if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
            *target = Target::kInPlace;
            return true;
        }
        if (!S_ISREG(st.st_mode)) {
            Say(error, errorSize, "is neither a regular file, a FIFO nor a character device");
            return false;
        }
        *target = Target::kFile;
        return true;
    }
    if (errno != ENOENT) {
        snprintf(error, errorSize, "%s", strerror(errno));
        return false;
    }
    const std::string folder = FolderOf(path);
    if (stat(folder.c_str(), &st) != 0) {
        snprintf(error, errorSize, "the folder %s %s", folder.c_str(),
                 errno == ENOENT ? "does not exist" : strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        snprintf(error, errorSize, "%s is not a folder", folder.c_str());
        return false;
    }
    *target = Target::kFile;
    return true;
}

bool OpenOutput(const char *path, unsigned waitMs, Output *out, char *error, size_t errorSize) {
    *out = Output{};
    out->path = path;
    Target target;
    if (!CheckTarget(path, &target, error, errorSize)) return false;
    if (target == Target::kStandard) {
        out->handle = 1;
        out->standard = true;
        return true;
    }
    if (target == Target::kInPlace) {
        // Never created, truncated or followed. A FIFO opens at once only
        // when it has a reader: wait a while for one rather than for ever.
        for (unsigned waited = 0;; waited += 10) {
            out->handle = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            if (out->handle >= 0 || errno != ENXIO || waited >= waitMs) break;
            const timespec pause = {0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        if (out->handle < 0) {
            snprintf(error, errorSize, "%s",
                     errno == ENXIO ? "a FIFO that nobody reads" : strerror(errno));
            return false;
        }
        const int flags = fcntl(out->handle, F_GETFL);
        if (flags >= 0) fcntl(out->handle, F_SETFL, flags & ~O_NONBLOCK);
        return true;
    }
    const std::string folder = FolderOf(path);
    const char *slash = strrchr(path, '/');
    const std::string base = slash != nullptr ? slash + 1 : path;
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint8_t random[8];
        if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) {
            snprintf(error, errorSize, "no random bytes for a temporary name: %s", strerror(errno));
            return false;
        }
        char suffix[32];
        snprintf(suffix, sizeof suffix, ".%02x%02x%02x%02x%02x%02x%02x%02x.tmp", random[0],
                 random[1], random[2], random[3], random[4], random[5], random[6], random[7]);
        const std::string name = folder + "/." + base + suffix;
        out->handle = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           0666); // less the umask
        if (out->handle >= 0) {
            out->temporary = name;
            return true;
        }
        if (errno != EEXIST) break;
    }
    snprintf(error, errorSize, "%s", strerror(errno));
    return false;
}

bool WriteOutput(Output *out, const void *bytes, size_t size, char *error, size_t errorSize) {
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    while (size > 0) {
        const ssize_t written = write(out->handle, p, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            snprintf(error, errorSize, "%s",
                     errno == EPIPE ? "the reader closed the pipe" : strerror(errno));
            return false;
        }
        p += written;
        size -= size_t(written);
    }
    return true;
}

bool CommitOutput(Output *out, char *error, size_t errorSize) {
    if (out->standard) return true;
    if (out->temporary.empty()) {
        const bool closed = close(out->handle) == 0;
        out->handle = -1;
        if (!closed) snprintf(error, errorSize, "%s", strerror(errno));
        return closed;
    }
    // The name may have become something else since the check: only a
    // regular file (or nothing) is ever replaced. A file that is replaced
    // gets its successor's bytes onto the disk before the rename, so that a
    // crash cannot leave the name with neither; a new name needs no flush.
    struct stat st;
    const bool replacing = lstat(out->path.c_str(), &st) == 0;
    bool ok = !replacing || !S_ISREG(st.st_mode) || fsync(out->handle) == 0;
    if (!ok) snprintf(error, errorSize, "%s", strerror(errno));
    if (close(out->handle) != 0 && ok) {
        snprintf(error, errorSize, "%s", strerror(errno));
        ok = false;
    }
    out->handle = -1;
    if (ok && replacing && !S_ISREG(st.st_mode)) {
        Say(error, errorSize,
            S_ISDIR(st.st_mode) ? "is a folder; give a file name"
                                : "is no longer a regular file; it was left as it is");
        ok = false;
    }
    if (ok && rename(out->temporary.c_str(), out->path.c_str()) != 0) {
        snprintf(error, errorSize, "%s", strerror(errno));
        ok = false;
    }
    if (!ok) unlink(out->temporary.c_str());
    out->temporary.clear();
    return ok;
}

void AbandonOutput(Output *out) {
    if (out->handle >= 0 && !out->standard) close(out->handle);
    out->handle = -1;
    if (!out->temporary.empty()) unlink(out->temporary.c_str());
    out->temporary.clear();
}

void InstallStopHandler(void (*onStop)()) {
    stopCallback = onStop;
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    // A second signal ends the program at once, should a write never return
    // (a FIFO whose reader stopped reading).
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

bool ErrorIsTerminal() { return isatty(2) == 1; }

bool DevicePresent() {
    static const char *const kDevices[] = {"/dev/ztv", "/dev/ztv.vxd"};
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

void AbsoluteFolder(const char *path, char *folder, int folderSize) {
    const std::string dir = FolderOf(path);
    char resolved[PATH_MAX];
    snprintf(folder, size_t(folderSize), "%s",
             realpath(dir.c_str(), resolved) ? resolved : dir.c_str());
}

} // namespace ztvgrab
