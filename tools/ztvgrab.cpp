// ztvgrab: captures frames from a board into PNG or raw files, or prints the
// board's settings. Uses the library through its public header alone.
#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "image.h"
#include "system.h"
#include "ztv2_nt.h"

namespace {

using ztvgrab::Image;

// Exit codes, also listed by --help.
enum Exit {
    kExitOk = 0,
    kExitFailure = 1,  // out of memory or another fault of the tool itself
    kExitUsage = 2,    // a bad option or option value
    kExitNoDevice = 3, // no driver device on this machine
    kExitDriver = 4,   // a device is there but its driver refused the library
    kExitBoard = 5,    // the board is absent or in use
    kExitRefused = 6,  // the board refused a setting or the pixel format
    kExitNoVideo = 7,  // no video on the selected camera input
    kExitCapture = 8,  // a capture failed
    kExitOutput = 9,   // an output file could not be written
};

const char kUsage[] =
    "Usage: ztvgrab [OPTION]...\n"
    "Captures frames from a frame-grabber board into PNG files (or raw pixel files),\n"
    "or prints the board's settings.\n"
    "\n"
    "Board and input:\n"
    "  --board N            board number (default 0)\n"
    "  --camera N           camera input (default 0)\n"
    "  --video MODE         auto (follow the input), ntsc or pal (default: the board's own)\n"
    "Picture format and geometry:\n"
    "  --format F           gray8, rgb565, rgb24, rgb555, rgb32, yuy2 or yuv422p (default rgb24)\n"
    "  --resolution XxY     scale the whole picture to X by Y pixels (set first)\n"
    "  --window L,T,W,H     capture the window at left L, top T, W wide, H lines high\n"
    "  --fields 1|2         2: whole interlaced frames (default); 1: single fields of\n"
    "                       (H + 1) / 2 lines\n"
    "Picture controls (the board keeps its own value for a control not given):\n"
    "  --brightness F       offset added to luma, -0.5 to 0.5 of full scale (0 = none)\n"
    "  --contrast F         luma gain, 0 to 2.36 (1.0 = unity)\n"
    "  --saturation F       chroma gain, 0 to 2.01 (1.0 = unity)\n"
    "  --hue F              chroma rotation in degrees, -90 to 90 (0 = none)\n"
    "  --level F            video level in volts, 0.01 to 2.49 (1.0 = nominal)\n"
    "Capture and output:\n"
    "  --frames N           frames to capture (default 10)\n"
    "  --continuous         let the board grab continuously and take each new frame as\n"
    "                       it lands, instead of one grab request per frame\n"
    "  --output PATTERN     file names, with one printf integer for the frame index from 0\n"
    "                       (default frame-%03d.png, or frame-%03d.raw with --raw)\n"
    "  --raw                write the pixel memory as delivered instead of PNG: lines one\n"
    "                       after another without padding; for yuv422p the Y, U and V\n"
    "                       planes one after another\n"
    "  --sheet FILE         also write one PNG with every frame as a tile, left to right and\n"
    "                       top to bottom, on a grid of ceil(sqrt(N)) columns\n"
    "  --info               apply the options, print the board's identity and settings as a\n"
    "                       table, and capture nothing\n"
    "  --help               print this help\n"
    "\n"
    "PNG files hold grey for gray8 and 8-bit RGB for every other format. Each file is\n"
    "written under a temporary name and renamed only when the whole run has succeeded, so a\n"
    "failed run leaves no file behind and the files of an earlier run untouched.\n"
    "A progress line goes to standard error when it is a terminal; a one-line summary goes\n"
    "to standard output at the end.\n"
    "\n"
    "Exit status: 0 done, 1 internal failure, 2 bad option, 3 no device, 4 driver not\n"
    "usable (interface version mismatch), 5 board absent or in use, 6 setting or format\n"
    "refused, 7 no video on the input, 8 capture failed, 9 output not written.\n"
    "\n"
    "Without a board, run it on the virtual board: ztv-virtual -- ztvgrab [OPTION]...\n";

struct FormatName {
    const char *name;
    uint16_t code;
};

const FormatName kFormats[] = {
    {"gray8", ZTV_PIXEL_GRAY8},     {"rgb565", ZTV_PIXEL_RGB565}, {"rgb24", ZTV_PIXEL_RGB24},
    {"rgb555", ZTV_PIXEL_RGB555},   {"rgb32", ZTV_PIXEL_RGB32},   {"yuy2", ZTV_PIXEL_YUV422},
    {"yuv422p", ZTV_PIXEL_YUV422P},
};

// A float control: its option, its range and how the library sets it.
enum Control { kBrightness, kContrast, kSaturation, kHue, kLevel, kControlCount };

struct ControlInfo {
    const char *option;
    const char *name;
    double low, high;
    double countScale; // counts of the board per unit, for --info
};

const ControlInfo kControls[kControlCount] = {
    {"--brightness", "brightness", -0.5, 0.5, 256.0},
    {"--contrast", "contrast", 0.0, 511.0 / 216.0, 216.0},
    {"--saturation", "saturation", 0.0, 511.9 / 254.0, 254.0},
    {"--hue", "hue", -90.0, 90.0, -128.0 / 90.0},
    {"--level", "video level", 2.5 / 256.0, 255.0 * 2.5 / 256.0, 256.0 / 2.5},
};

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
    int frames = 10;
    bool continuous = false;
    const char *output = nullptr;
    bool raw = false;
    const char *sheet = nullptr;
    bool info = false;
    bool help = false;
};

void Fail(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    fputs("ztvgrab: ", stderr);
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
    va_end(arguments);
}

bool ParseInt(const char *text, long low, long high, int *value) {
    if (text == nullptr || *text == '\0') return false;
    char *end = nullptr;
    const long parsed = strtol(text, &end, 10);
    if (*end != '\0' || parsed < low || parsed > high) return false;
    *value = int(parsed);
    return true;
}

// Parses "A<sep>B<sep>..." into `count` integers of 0..32767.
bool ParseInts(const char *text, char separator, int count, int *values) {
    const char *p = text;
    for (int i = 0; i < count; ++i) {
        char *end = nullptr;
        if (*p < '0' || *p > '9') return false;
        const long parsed = strtol(p, &end, 10);
        if (parsed > 32767) return false;
        values[i] = int(parsed);
        if (i + 1 < count) {
            if (*end != separator) return false;
            p = end + 1;
        } else if (*end != '\0') {
            return false;
        }
    }
    return true;
}

// Checks that a file-name pattern has exactly one integer conversion
// (%d, %i or %u with optional flags and width) and nothing else but %%.
int PatternConversions(const char *pattern, bool *valid) {
    int conversions = 0;
    *valid = true;
    for (const char *p = pattern; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p == '0' || *p == '-' || *p == '+' || *p == ' ' || *p == '#')
            ++p;
        int digits = 0;
        while (*p >= '0' && *p <= '9')
            ++p, ++digits;
        if (digits > 3 || (*p != 'd' && *p != 'i' && *p != 'u')) {
            *valid = false;
            return conversions;
        }
        ++conversions;
    }
    return conversions;
}

bool TakesValue(const char *option) {
    static const char *const kValueOptions[] = {"--board",  "--camera",     "--video",  "--format",
                                                "--window", "--resolution", "--fields", "--frames",
                                                "--output", "--sheet"};
    for (const char *name : kValueOptions)
        if (strcmp(option, name) == 0) return true;
    for (const ControlInfo &c : kControls)
        if (strcmp(option, c.option) == 0) return true;
    return false;
}

// Parses the command line. On a bad option prints why and returns false.
bool ParseOptions(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        const char *value = nullptr;
        const size_t equals = option.find('=');
        if (option.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = argv[i] + equals + 1;
            option.resize(equals);
        }
        const bool flag = option == "--continuous" || option == "--raw" || option == "--info" ||
                          option == "--help" || option == "-h";
        if (!flag && !TakesValue(option.c_str())) {
            Fail("unknown option '%s' (see --help)", option.c_str());
            return false;
        }
        if (flag) {
            if (value != nullptr) {
                Fail("%s takes no value", option.c_str());
                return false;
            }
        } else if (value == nullptr) {
            if (i + 1 >= argc) {
                Fail("%s needs a value (see --help)", option.c_str());
                return false;
            }
            value = argv[++i];
        }
        const char *name = option.c_str();
        if (option == "--help" || option == "-h") {
            o->help = true;
        } else if (option == "--continuous") {
            o->continuous = true;
        } else if (option == "--raw") {
            o->raw = true;
        } else if (option == "--info") {
            o->info = true;
        } else if (option == "--board") {
            if (!ParseInt(value, 0, 32767, &o->board)) {
                Fail("--board '%s': not a board number (0 to 32767)", value);
                return false;
            }
        } else if (option == "--camera") {
            if (!ParseInt(value, 0, 32767, &o->camera)) {
                Fail("--camera '%s': not a camera number (0 to 32767)", value);
                return false;
            }
        } else if (option == "--video") {
            if (strcmp(value, "auto") == 0) {
                o->videoMode = ZTV_DETECT_AUTO;
            } else if (strcmp(value, "ntsc") == 0) {
                o->videoMode = ZTV_DETECT_NTSC;
            } else if (strcmp(value, "pal") == 0) {
                o->videoMode = ZTV_DETECT_PAL;
            } else {
                Fail("--video '%s': must be auto, ntsc or pal", value);
                return false;
            }
        } else if (option == "--format") {
            bool found = false;
            for (const FormatName &f : kFormats) {
                if (strcmp(value, f.name) == 0) {
                    o->formatName = f.name;
                    o->format = f.code;
                    found = true;
                }
            }
            if (!found) {
                Fail("--format '%s': must be gray8, rgb565, rgb24, rgb555, rgb32, yuy2 or yuv422p",
                     value);
                return false;
            }
        } else if (option == "--window") {
            int v[4];
            if (!ParseInts(value, ',', 4, v) || v[2] < 1 || v[3] < 1) {
                Fail("--window '%s': must be LEFT,TOP,WIDTH,HEIGHT in pixels (width and height "
                     "at least 1)",
                     value);
                return false;
            }
            o->window = true;
            o->left = v[0], o->top = v[1], o->width = v[2], o->height = v[3];
        } else if (option == "--resolution") {
            int v[2];
            if (!ParseInts(value, 'x', 2, v) || v[0] < 1 || v[1] < 1) {
                Fail("--resolution '%s': must be WIDTHxHEIGHT in pixels, e.g. 320x240", value);
                return false;
            }
            o->resolution = true;
            o->xResolution = v[0], o->yResolution = v[1];
        } else if (option == "--fields") {
            if (!ParseInt(value, 1, 2, &o->fields)) {
                Fail("--fields '%s': must be 1 (single fields) or 2 (whole frames)", value);
                return false;
            }
        } else if (option == "--frames") {
            if (!ParseInt(value, 1, 1000000, &o->frames)) {
                Fail("--frames '%s': must be a count from 1 to 1000000", value);
                return false;
            }
        } else if (option == "--output") {
            o->output = value;
        } else if (option == "--sheet") {
            if (*value == '\0') {
                Fail("--sheet needs a file name");
                return false;
            }
            o->sheet = value;
        } else {
            for (int c = 0; c < kControlCount; ++c) {
                if (option != kControls[c].option) continue;
                char *end = nullptr;
                const double parsed = strtod(value, &end);
                if (*value == '\0' || *end != '\0' || !isfinite(parsed)) {
                    Fail("%s '%s': not a number", name, value);
                    return false;
                }
                if (parsed < kControls[c].low || parsed > kControls[c].high) {
                    Fail("%s %s: out of range %.3g to %.3g", name, value, kControls[c].low,
                         kControls[c].high);
                    return false;
                }
                o->controlSet[c] = true;
                o->control[c] = float(parsed);
            }
        }
    }
    if (o->output == nullptr) o->output = o->raw ? "frame-%03d.raw" : "frame-%03d.png";
    bool valid = false;
    const int conversions = PatternConversions(o->output, &valid);
    if (!valid || conversions > 1 || (conversions == 0 && o->frames > 1)) {
        Fail("--output '%s': needs exactly one integer conversion such as %%03d for the frame "
             "index (and no other %% but %%%%)",
             o->output);
        return false;
    }
    return true;
}

const char *StandardName(int code) {
    switch (code) {
    case ZTV_VIDEO_NONE:
        return "none";
    case ZTV_VIDEO_NTSC:
        return "ntsc";
    case ZTV_VIDEO_PAL:
        return "pal";
    default:
        return "unknown";
    }
}

// Names of the error bits, comma-separated, "none" for 0.
void ErrorNames(int32_t bits, char *text, size_t size) {
    static const struct {
        int32_t bit;
        const char *name;
    } kNames[] = {
        {ZTV_ERROR_NO_SIGNAL, "no signal"},        {ZTV_ERROR_FORMAT, "wrong pixel format"},
        {ZTV_ERROR_FRAME_SIZE, "frame too small"}, {ZTV_ERROR_BAD_RECORD, "bad record"},
        {ZTV_ERROR_BAD_ARGUMENT, "bad argument"},  {ZTV_ERROR_DROPPED, "field dropped"},
        {ZTV_ERROR_BAD_ADDRESS, "bad address"},
    };
    text[0] = '\0';
    size_t used = 0;
    for (const auto &n : kNames) {
        if ((bits & n.bit) == 0) continue;
        used += size_t(snprintf(text + used, size - used, "%s%s", used ? ", " : "", n.name));
        if (used >= size) return;
    }
    const int32_t known = 0x7F;
    if ((bits & ~known) != 0 && used < size)
        snprintf(text + used, size - used, "%s0x%x", used ? ", " : "", unsigned(bits & ~known));
    if (bits == 0) snprintf(text, size, "none");
}

// Applies one geometry value and says why it was refused: the board answers
// the value in effect, -1 when refused.
bool SetGeometry(GrabberRecord *g, int16_t(ZTV_CALL *setter)(GrabberRecord *, int16_t), int value,
                 const char *option, const char *what) {
    const int16_t reply = setter(g, int16_t(value));
    if (reply == value) return true;
    const int xres = GetXResolution(g), yres = GetYResolution(g);
    if (reply < 0)
        Fail("%s: the board refused %s %d (the picture is %dx%d, the window %d,%d %dx%d)", option,
             what, value, xres, yres, GetLeft(g), GetTop(g), GetWidth(g), GetHeight(g));
    else
        Fail("%s: the board set %s %d instead of %d (the picture is %dx%d)", option, what, reply,
             value, xres, yres);
    return false;
}

int ApplySettings(GrabberRecord *g, const Options &o) {
    char errors[160];
    if (o.videoMode >= 0 && SetVideoDetect(g, int16_t(o.videoMode)) != o.videoMode) {
        ErrorNames(CheckError(g), errors, sizeof errors);
        Fail("--video: the board refused video detect mode %d (errors: %s)", o.videoMode, errors);
        return kExitRefused;
    }
    if (SetCamera(g, int16_t(o.camera), 0) == 0) {
        ErrorNames(CheckError(g), errors, sizeof errors);
        Fail("--camera %d: the board refused the camera input (errors: %s)", o.camera, errors);
        return kExitRefused;
    }
    if (ZTSetPixelFormat(g, o.format) != 1) {
        Fail("--format %s: the board refused the pixel format", o.formatName);
        return kExitRefused;
    }
    if (o.fields != 0 && SetFieldCount(g, o.fields) != o.fields) {
        Fail("--fields %d: the board refused the field count", o.fields);
        return kExitRefused;
    }
    // Resolution first: it bounds the window. The window is moved to the
    // top-left corner before it is sized, so that a wider window fits.
    if (o.resolution &&
        (!SetGeometry(g, SetXResolution, o.xResolution, "--resolution", "X resolution") ||
         !SetGeometry(g, SetYResolution, o.yResolution, "--resolution", "Y resolution")))
        return kExitRefused;
    if (o.window && (!SetGeometry(g, SetLeft, 0, "--window", "left") ||
                     !SetGeometry(g, SetTop, 0, "--window", "top") ||
                     !SetGeometry(g, SetWidth, o.width, "--window", "width") ||
                     !SetGeometry(g, SetHeight, o.height, "--window", "height") ||
                     !SetGeometry(g, SetLeft, o.left, "--window", "left") ||
                     !SetGeometry(g, SetTop, o.top, "--window", "top")))
        return kExitRefused;
    for (int c = 0; c < kControlCount; ++c) {
        if (!o.controlSet[c]) continue;
        const float x = o.control[c];
        bool done = false;
        switch (c) {
        case kBrightness:
            done = SetBrightness(g, x, 0) != 0;
            break;
        case kContrast:
            done = SetContrast(g, x, 0) != 0;
            break;
        case kSaturation:
            done = SetSaturation(g, x, 0) != 0;
            break;
        case kHue:
            done = SetHue(g, x, 0) != 0;
            break;
        case kLevel:
            done = SetVideoLevel(g, x) != 0.0f;
            break;
        }
        if (!done) {
            Fail("%s %g: the board refused the %s", kControls[c].option, double(x),
                 kControls[c].name);
            return kExitRefused;
        }
    }
    return kExitOk;
}

void PrintInfo(GrabberRecord *g, const Options &o) {
    const int32_t serial = ReadSerial(g);
    printf("%-16s %d\n", "board", o.board);
    printf("%-16s %ld (0x%08lx)\n", "serial", long(serial), (unsigned long)uint32_t(serial));
    printf("%-16s %d\n", "revision", ReadRevision(g));
    printf("%-16s %d\n", "model", GetModelNumber(g));
    printf("%-16s %d\n", "protection", ReadProtection(g));
    const int type = VideoType(g);
    const int found = GetVideoDetect(g);
    printf("%-16s %s (%d)\n", "video type", StandardName(type), type);
    printf("%-16s %s\n", "detect mode",
           o.videoMode < 0    ? "board's own"
           : o.videoMode == 0 ? "auto"
                              : StandardName(o.videoMode));
    printf("%-16s %s (%d)\n", "signal found", StandardName(found), found);
    printf("%-16s %dx%d\n", "resolution", GetXResolution(g), GetYResolution(g));
    printf("%-16s left %d, top %d, %dx%d\n", "window", GetLeft(g), GetTop(g), GetWidth(g),
           GetHeight(g));
    printf("%-16s %ld\n", "fields", long(GetFieldCount(g)));
    printf("%-16s %d\n", "camera", GetCamera(g));
    printf("%-16s %s (0x%04x)\n", "pixel format", o.formatName, o.format);
    const float values[kControlCount] = {GetBrightness(g), GetContrast(g), GetSaturation(g),
                                         GetHue(g), GetVideoLevel(g)};
    const char *units[kControlCount] = {"", "", "", " degrees", " V"};
    for (int c = 0; c < kControlCount; ++c) {
        const double value = double(values[c]) + 0.0; // no negative zero
        const double count = value * kControls[c].countScale;
        printf("%-16s %.4f%s (count %ld)\n", kControls[c].name, value, units[c], lround(count));
    }
    printf("%-16s 0x%04x\n", "luma control", unsigned(uint16_t(GetLumaControl(g))));
    printf("%-16s 0x%04x\n", "chroma control", unsigned(uint16_t(GetChromaControl(g))));
    printf("%-16s 0x%08lx\n", "digital inputs", (unsigned long)uint32_t(ReadIO(g)));
    printf("%-16s", "I/O types");
    for (int16_t selector = 0; selector < 4; ++selector)
        printf(" %d:%d", selector, GetIOType(g, selector));
    printf("\n");
    char errors[160];
    ErrorNames(CheckError(g), errors, sizeof errors);
    printf("%-16s %s\n", "errors", errors);
}

// Files written by this run under temporary names, renamed at the end.
struct Outputs {
    std::vector<std::string> temporary;
    std::vector<std::string> final;
};

void RemoveTemporary(Outputs *out) {
    for (const std::string &name : out->temporary)
        remove(name.c_str());
    out->temporary.clear();
    out->final.clear();
}

// Opens the temporary file for `path`; records it for the rename at the end.
std::string AddOutput(Outputs *out, const std::string &path) {
    char suffix[32];
    snprintf(suffix, sizeof suffix, ".%d.tmp", ztvgrab::ProcessId());
    out->temporary.push_back(path + suffix);
    out->final.push_back(path);
    return out->temporary.back();
}

bool WriteImage(const std::string &path, const Image &image, char *error, int errorSize) {
    std::vector<const uint8_t *> rows(size_t(image.height));
    const size_t line = size_t(image.width) * size_t(image.channels);
    for (int32_t y = 0; y < image.height; ++y)
        rows[size_t(y)] = image.bytes + size_t(y) * line;
    return ztvgrab::WritePng(path.c_str(), image.width, image.height, image.channels, rows.data(),
                             error, errorSize);
}

bool WriteRaw(const std::string &path, const FrameRecord *frame, std::vector<uint8_t> *buffer,
              char *error, int errorSize) {
    buffer->resize(ztvgrab::RawBytes(frame));
    ztvgrab::CopyRaw(frame, buffer->data());
    FILE *file = fopen(path.c_str(), "wb");
    bool ok = file != nullptr && fwrite(buffer->data(), 1, buffer->size(), file) == buffer->size();
    if (file != nullptr && fclose(file) != 0) ok = false;
    if (!ok) snprintf(error, size_t(errorSize), "%s", strerror(errno));
    return ok;
}

// Reports a grab the board refused, from its error bits.
int GrabFailure(GrabberRecord *g, const Options &o, int index, int lines) {
    const int32_t bits = CheckError(g);
    char errors[160];
    ErrorNames(bits, errors, sizeof errors);
    if (bits & ZTV_ERROR_FORMAT) {
        Fail("--format %s: the board refused to deliver frames of this format (errors: %s)",
             o.formatName, errors);
        return kExitRefused;
    }
    if (bits & ZTV_ERROR_NO_SIGNAL) {
        Fail("no video on camera %d of board %d", o.camera, o.board);
        return kExitNoVideo;
    }
    Fail("frame %d: the board refused to capture a %dx%d frame (errors: %s)", index, GetWidth(g),
         lines, errors);
    return kExitCapture;
}

struct Progress {
    bool shown = false;
    std::chrono::steady_clock::time_point start;
};

double Seconds(const Progress &p) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - p.start).count();
}

void ShowProgress(const Progress &p, int done, int total) {
    if (!p.shown) return;
    const double seconds = Seconds(p);
    fprintf(stderr, "\rztvgrab: frame %d of %d, %.1f fps ", done, total,
            seconds > 0 ? done / seconds : 0.0);
    fflush(stderr);
}

int Capture(GrabberRecord *g, const Options &o, Outputs *out) {
    const int width = GetWidth(g);
    const int height = GetHeight(g);
    const int fields = int(GetFieldCount(g));
    const int lines = fields == 1 ? (height + 1) / 2 : height;
    if (width < 1 || lines < 1) {
        Fail("the board reports a window of %dx%d", width, lines);
        return kExitCapture;
    }
    FrameRecord *frame = AllocateBuffer(int16_t(width), int16_t(lines), o.format);
    FrameRecord *copy =
        o.continuous ? AllocateBuffer(int16_t(width), int16_t(lines), o.format) : nullptr;
    const int channels = ztvgrab::ImageChannels(o.format);
    Image image{width, lines, channels, nullptr};
    std::vector<uint8_t> imageBytes, sheetBytes, rawBuffer;
    int columns = 0, rows = 0;
    Image sheet;
    if (o.sheet != nullptr) {
        ztvgrab::SheetGrid(o.frames, &columns, &rows);
        const double bytes = double(columns) * width * double(rows) * lines * channels;
        if (bytes > 512.0 * 1024 * 1024 || double(columns) * width > 1e6 ||
            double(rows) * lines > 1e6) {
            Fail("--sheet: %d tiles of %dx%d make a picture too large (%.0f MB); take fewer frames",
                 o.frames, width, lines, bytes / 1048576.0);
            FreeFrame(frame);
            FreeFrame(copy);
            return kExitUsage;
        }
        sheetBytes.assign(size_t(bytes), 0);
        sheet = Image{columns * width, rows * lines, channels, sheetBytes.data()};
    }
    if (frame == nullptr || (o.continuous && copy == nullptr)) {
        Fail("no memory for a %dx%d frame", width, lines);
        FreeFrame(frame);
        FreeFrame(copy);
        return kExitFailure;
    }
    imageBytes.resize(size_t(width) * size_t(lines) * size_t(channels));
    image.bytes = imageBytes.data();

    Progress progress;
    progress.shown = ztvgrab::ErrorIsTerminal();
    progress.start = std::chrono::steady_clock::now();
    CheckError(g); // start from a clean error state
    int status = kExitOk;
    bool streaming = false;
    int dropped = 0;
    char error[200];
    for (int index = 0; index < o.frames && status == kExitOk; ++index) {
        const FrameRecord *delivered = frame;
        if (!o.continuous) {
            if (Grab(g, frame, 0) == 0) {
                status = GrabFailure(g, o, index, lines);
                break;
            }
        } else if (!streaming) {
            // The first capture finishes the request; after it the board
            // rewrites the frame at the end of every capture.
            const RequestHandle request = GrabContinuous(g, frame, 0, ZTV_NOWAIT);
            if (request == 0) {
                status = GrabFailure(g, o, index, lines);
                break;
            }
            streaming = true;
            WaitFinished(g, request);
        } else {
            // One capture takes `fields` fields: the next one has landed
            // after as many vertical blanks.
            for (int f = 0; f < fields; ++f)
                WaitVB(g);
        }
        if (o.continuous) {
            ztvgrab::CopyPixels(frame, copy);
            delivered = copy;
        }
        const int32_t bits = CheckError(g);
        if (bits & ZTV_ERROR_NO_SIGNAL) {
            Fail("no video on camera %d of board %d", o.camera, o.board);
            status = kExitNoVideo;
            break;
        }
        if (bits & ZTV_ERROR_DROPPED) ++dropped;
        if (bits & ~ZTV_ERROR_DROPPED) {
            char names[160];
            ErrorNames(bits, names, sizeof names);
            Fail("frame %d: the capture failed (errors: %s)", index, names);
            status = kExitCapture;
            break;
        }
        char name[4096];
        if (snprintf(name, sizeof name, o.output, index) >= int(sizeof name)) {
            Fail("--output: file name too long");
            status = kExitUsage;
            break;
        }
        const std::string path = AddOutput(out, name);
        const bool needImage = !o.raw || o.sheet != nullptr;
        if (needImage && !ztvgrab::ConvertFrame(delivered, &image)) {
            Fail("frame %d: the delivered frame could not be read", index);
            status = kExitCapture;
            break;
        }
        const bool written = o.raw ? WriteRaw(path, delivered, &rawBuffer, error, sizeof error)
                                   : WriteImage(path, image, error, sizeof error);
        if (!written) {
            Fail("%s: %s", name, error);
            status = kExitOutput;
            break;
        }
        if (o.sheet != nullptr) ztvgrab::PlaceTile(image, index, columns, &sheet);
        ShowProgress(progress, index + 1, o.frames);
    }
    if (streaming) GrabContinuous(g, nullptr, 0, 0);
    const double seconds = Seconds(progress);
    if (progress.shown) fputc('\n', stderr);
    FreeFrame(frame);
    FreeFrame(copy);
    if (status == kExitOk && o.sheet != nullptr) {
        const std::string path = AddOutput(out, o.sheet);
        if (!WriteImage(path, sheet, error, sizeof error)) {
            Fail("%s: %s", o.sheet, error);
            status = kExitOutput;
        }
    }
    for (size_t i = 0; status == kExitOk && i < out->temporary.size(); ++i) {
        if (!ztvgrab::MoveIntoPlace(out->temporary[i].c_str(), out->final[i].c_str())) {
            Fail("%s: could not be written: %s", out->final[i].c_str(), strerror(errno));
            // Take back the files already renamed: a failed run leaves none.
            for (size_t j = 0; j < i; ++j)
                remove(out->final[j].c_str());
            status = kExitOutput;
        }
    }
    if (status != kExitOk) {
        RemoveTemporary(out);
        return status;
    }
    char folder[4096];
    ztvgrab::AbsoluteFolder(o.output, folder, sizeof folder);
    char first[4096], last[4096];
    snprintf(first, sizeof first, o.output, 0);
    snprintf(last, sizeof last, o.output, o.frames - 1);
    const char *firstName = strrchr(first, '/') ? strrchr(first, '/') + 1 : first;
    const char *lastName = strrchr(last, '/') ? strrchr(last, '/') + 1 : last;
    printf("ztvgrab: %d frame%s %dx%d %s%s, %.1f fps, %s", o.frames, o.frames == 1 ? "" : "s",
           width, lines, o.formatName, o.raw ? " raw" : "", seconds > 0 ? o.frames / seconds : 0.0,
           folder);
    if (o.frames == 1)
        printf("/%s", firstName);
    else
        printf("/{%s .. %s}", firstName, lastName);
    if (o.sheet != nullptr) printf(", sheet %s (%dx%d tiles)", o.sheet, columns, rows);
    if (dropped > 0) printf(", %d with dropped fields", dropped);
    printf("\n");
    return kExitOk;
}

int Run(const Options &o) {
    InterfaceTable table;
    if (OpenLibrary(&table, int16_t(sizeof table)) <= 0) {
        if (ztvgrab::DevicePresent()) {
            Fail("the board's driver is not usable: it does not speak this library's interface "
                 "version (reinstall the driver that matches the library)");
            return kExitDriver;
        }
        Fail("no frame-grabber device found. To run without a board, use the virtual board:\n"
             "  ztv-virtual -- ztvgrab [OPTION]...\n"
             "(ztv-virtual --help lists its boards, cameras and timing options)");
        return kExitNoDevice;
    }
    GrabberRecord *g = AllocateFG(int16_t(o.board));
    if (g == nullptr) {
        Fail("--board %d: the board is not there or is in use by another program", o.board);
        CloseLibrary(0);
        return kExitBoard;
    }
    int status = ApplySettings(g, o);
    if (status == kExitOk && o.info) {
        PrintInfo(g, o);
    } else if (status == kExitOk) {
        if (GetVideoDetect(g) == ZTV_VIDEO_NONE) {
            Fail("no video on camera %d of board %d: nothing is connected to that input", o.camera,
                 o.board);
            status = kExitNoVideo;
        } else {
            Outputs out;
            status = Capture(g, o, &out);
        }
    }
    FreeFG(g);
    CloseLibrary(0);
    return status;
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) return kExitUsage;
    if (options.help) {
        fputs(kUsage, stdout);
        return kExitOk;
    }
    return Run(options);
}
