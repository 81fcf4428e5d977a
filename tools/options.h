// The capture tool's command line: one table of options feeds the parser and
// the help text.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "ztv2_nt.h"
#include "ztv2_stream.h"

namespace ztvgrab {

// Exit codes, also listed by --help, the guide and the manual page.
enum Exit {
    kExitOk = 0,
    kExitFailure = 1,     // out of memory or another fault of the tool itself
    kExitUsage = 2,       // a bad option or option value
    kExitNoDevice = 3,    // no driver device on this machine
    kExitDriver = 4,      // a device is there but its driver refused the library
    kExitBoard = 5,       // the board is absent or in use
    kExitRefused = 6,     // the board refused a setting or the pixel format
    kExitNoVideo = 7,     // no video on the selected camera input
    kExitCapture = 8,     // a capture failed: not finished, failed transfer, deadline
    kExitOutput = 9,      // an output could not be written
    kExitInterrupted = 10 // stopped by a signal before the frames asked for were taken
};

// A float control: its option, the board's counts and how the library turns
// a value into a count: value * perUnit / divisor in double precision,
// truncated toward zero.
enum Control { kBrightness, kContrast, kSaturation, kHue, kLevel, kControlCount };

struct ControlInfo {
    const char *option;
    const char *name;
    int lowCount, highCount;
    double perUnit, divisor;
};

extern const ControlInfo kControls[kControlCount];

// The board's count for a value before truncation, computed as the library
// does.
double ControlCounts(int control, float value);

// The range quoted for a control, "LOW to HIGH": the values of its end counts
// that, typed back, give those very counts.
std::string Range(int control);

// Whether the library turns a value into one of the control's counts without
// clamping it.
bool InRange(int control, double value);

enum class FileFormat { kPng, kRaw, kY4m };

struct Options {
    int board = 0;
    int camera = 0;
    int videoMode = -1; // ZTV_DETECT_*, -1 to leave the board's own
    const char *formatName = "rgb24";
    uint16_t format = ZTV_PIXEL_RGB24;
    bool window = false;
    int left = 0, top = 0, width = 0, height = 0;
    bool resolution = false;
    int xResolution = 0, yResolution = 0;
    int fields = 0; // 0 to leave the board's own
    bool controlSet[kControlCount] = {};
    float control[kControlCount] = {};
    int frames = 10; // 0: until stopped
    bool framesSet = false;
    double duration = 0; // seconds, 0 for none
    bool continuous = false;
    int buffers = ZTVS_DEFAULT_BUFFERS;
    double timeout = ZTVS_DEFAULT_TIMEOUT_MS / 1000.0;
    const char *output = nullptr;
    FileFormat file = FileFormat::kPng;
    bool single = false; // every frame into one output (no index in the name)
    const char *sheet = nullptr;
    const char *metadata = nullptr;
    bool json = false;
    bool info = false;
    bool list = false;
    bool help = false;
    bool version = false;
};

// Reports a failure on standard error, "ztvgrab: " first.
void Fail(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Parses the command line. On a bad option prints why and returns false.
bool ParseOptions(int argc, char **argv, Options *o);

// Prints the help text, made from the option table.
void PrintHelp();

// Writes a section of the manual page (roff), "OPTIONS" or "EXIT STATUS",
// from the same tables as the help.
void PrintManualSection(const char *section, FILE *out);

} // namespace ztvgrab
