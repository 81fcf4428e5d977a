// The capture tool on Linux: PNG through libpng, POSIX files and devices.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "system.h"

namespace ztvgrab {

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

// Kept out of WritePng so that no local of the caller lives across setjmp.
bool EncodePng(FILE *file, int32_t width, int32_t height, int channels, const uint8_t *const *rows,
               PngFailure *failure) {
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
    png_init_io(png, file);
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

} // namespace

bool WritePng(const char *path, int32_t width, int32_t height, int channels,
              const uint8_t *const *rows, char *error, int errorSize) {
    FILE *file = fopen(path, "wb");
    if (file == nullptr) {
        snprintf(error, size_t(errorSize), "%s", strerror(errno));
        return false;
    }
    PngFailure failure{};
    bool ok = EncodePng(file, width, height, channels, rows, &failure);
    if (fclose(file) != 0 && ok) {
        snprintf(failure.message, sizeof failure.message, "%s", strerror(errno));
        ok = false;
    }
    if (!ok) snprintf(error, size_t(errorSize), "%s", failure.message);
    return ok;
}

bool MoveIntoPlace(const char *from, const char *to) { return rename(from, to) == 0; }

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

int ProcessId() { return int(getpid()); }

void AbsoluteFolder(const char *path, char *folder, int folderSize) {
    char copy[PATH_MAX];
    snprintf(copy, sizeof copy, "%s", path);
    char *slash = strrchr(copy, '/');
    const char *dir = ".";
    if (slash == copy) {
        dir = "/";
    } else if (slash != nullptr) {
        *slash = '\0';
        dir = copy;
    }
    char resolved[PATH_MAX];
    snprintf(folder, size_t(folderSize), "%s", realpath(dir, resolved) ? resolved : dir);
}

} // namespace ztvgrab
