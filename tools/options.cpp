// The capture tool's options: the table, the parser and the help text (the
// controls' limits are in controls.cpp).
#include "options.h"

#include <ctype.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "ztv2_protocol.h"
#include "ztv2_stream.h"

namespace ztvgrab {

namespace {

// The three to one hundred ids from kBrightnessOption to kLevelOption must stay together and in
// the same order as the Control enum, because Apply and HelpText turn an id into a control index
// by subtracting kBrightnessOption; for example --hue gives 3, which is kHue.
enum Id {
    kBoard,
    kCamera,
    kVideo,
    kFormat,
    kResolution,
    kWindow,
    kFields,
    kBrightnessOption,
    kContrastOption,
    kSaturationOption,
    kHueOption,
    kLevelOption,
    kFrames,
    kDuration,
    kContinuous,
    kBuffers,
    kTimeout,
    kOutput,
    kRaw,
    kY4m,
    kSheet,
    kMetadata,
    kJson,
    kInfo,
    kList,
    kVersion,
    kHelp,
};

// One entry drives the parser (name, and whether a value follows), the help text (group, value,
// help) and the manual page, so an option added here appears in all three.
struct OptionInfo {
    Id id;
    const char *name;
    const char *value; // null for a flag
    const char *group; // a heading printed before the option, or null
    // The printf conversions in `help` must match what HelpText passes for that id: %s for the
    // five controls, %d for --frames, %d then %d for --buffers, %g for --timeout. Other entries
    // are printed through "%s", so a literal % such as the one in --output's text is kept as
    // written.
    const char *help;  // lines after the first are indented under it
};

// Every option, in the order of the help text. The limits of the controls
// are filled in from kControls.
const OptionInfo kOptions[] = {
    {kBoard, "--board", "N", "Board and input:", "board number (default 0)"},
    {kCamera, "--camera", "N", nullptr, "camera input (default 0)"},
    {kVideo, "--video", "MODE", nullptr,
     "auto (follow the input), ntsc or pal (default: the board's own)"},
    {kFormat, "--format", "F", "Picture format and geometry:",
     "gray8, rgb565, rgb24, rgb555, rgb32, yuy2 (also yuv422) or yuv422p\n(default rgb24)"},
    {kResolution, "--resolution", "XxY", nullptr,
     "scale the whole picture to X by Y pixels (set first)"},
    {kWindow, "--window", "L,T,W,H", nullptr,
     "capture the window at left L, top T, W wide, H lines high"},
    {kFields, "--fields", "1|2", nullptr,
     "2: whole interlaced frames (default); 1: single fields of\n(H + 1) / 2 lines"},
    {kBrightnessOption, "--brightness", "F", "Picture controls (the board keeps its own value):",
     "offset added to luma, %s of full scale (0 = none)"},
    {kContrastOption, "--contrast", "F", nullptr, "luma gain, %s (1.0 = unity)"},
    {kSaturationOption, "--saturation", "F", nullptr, "chroma gain, %s (1.0 = unity)"},
    {kHueOption, "--hue", "F", nullptr, "chroma rotation in degrees, %s (0 = none)"},
    {kLevelOption, "--level", "F", nullptr, "video level in volts, %s (1.0 = nominal)"},
    {kFrames, "--frames", "N",
     "Capture:", "frames to capture (default %d); 0: until stopped (SIGINT, SIGTERM)"},
    {kDuration, "--duration", "SECONDS", nullptr,
     "capture for this long (and at most --frames N when given)"},
    {kContinuous, "--continuous", nullptr, nullptr,
     "take each new frame as it lands, giving older finished ones back\n"
     "unsaved (counted as skipped); without it every capture is saved in order"},
    {kBuffers, "--buffers", "N", nullptr, "frames the board may fill ahead, 1 to %d (default %d)"},
    {kTimeout, "--timeout", "SECONDS", nullptr,
     "deadline of every wait for the board, 0.001 to 3600 (default %g)"},
    {kOutput, "--output", "PATTERN", "Output:",
     "file names with one printf integer for the frame index from 0\n"
     "(default frame-%03d.png, .raw or a single capture.y4m); a name\n"
     "without one takes every frame (raw, y4m); - is standard output"},
    {kRaw, "--raw", nullptr, nullptr,
     "write the pixel memory as delivered instead of PNG: lines one\n"
     "after another without padding; for yuv422p the Y, U and V planes"},
    {kY4m, "--y4m", nullptr, nullptr,
     "write one YUV4MPEG2 video (gray8 mono, yuy2 and yuv422p 4:2:2,\n"
     "RGB formats converted to full-range 4:4:4)"},
    {kSheet, "--sheet", "FILE", nullptr,
     "also write one PNG with every frame as a tile, left to right and\n"
     "top to bottom, on a grid of ceil(sqrt(N)) columns"},
    {kMetadata, "--metadata", "FILE", nullptr,
     "write one JSON line per saved frame: sequence, timestamp_ns, lost,\n"
     "skipped, errors, error_names, file"},
    {kJson, "--json", nullptr, nullptr, "print the summary as one JSON object on standard output"},
    {kInfo, "--info", nullptr, "Other:",
     "apply the options, print the board's identity and settings as a\n"
     "table, and capture nothing"},
    {kList, "--list", nullptr, nullptr,
     "list every board of the driver: a free one with its identity, one\nheld by another program "
     "as in use"},
    {kVersion, "--version", nullptr, nullptr, "print the version"},
    {kHelp, "--help", nullptr, nullptr, "print this help"},
};

// Printed by PrintHelp after the option list; PrintManualSection does not write it.
const char kHelpNotes[] =
    "\n"
    "Option values are not case-sensitive. Each file is written under a new\n"
    "temporary name in its folder and renamed when it is whole; FIFOs and\n"
    "character devices are written in place; a symbolic link, a folder or another\n"
    "kind of file is never replaced. A stopped run (SIGINT, SIGTERM) ends after\n"
    "the frame in progress and keeps every frame it saved.\n";

// Every exit status and what it means, for the help and the manual page.
struct ExitInfo {
    // Printed as its number, both in the help and after .B in the manual page.
    Exit code;
    const char *meaning;
};

// The order here is the order of both listings. PrintManualSection capitalises the first letter
// and adds a period, so each meaning starts lower-case and has no final period.
const ExitInfo kExits[] = {
    {kExitOk, "done; also a run of --frames 0 or --duration stopped by a signal"},
    {kExitFailure, "a fault of the tool itself (out of memory)"},
    {kExitUsage, "a bad option or option value"},
    {kExitNoDevice, "no device (on Windows also: the library's DLLs did not load)"},
    {kExitDriver, "a device is there but its driver refused the library"},
    {kExitBoard, "the board is absent or in use"},
    {kExitRefused, "the board refused a setting or the pixel format"},
    {kExitNoVideo, "no video on the selected camera input"},
    {kExitCapture, "a capture failed: not finished by the deadline, a failed transfer, a "
                   "refused or discarded capture"},
    {kExitOutput, "an output could not be written"},
    {kExitInterrupted, "stopped by a signal before the --frames N asked for were saved"},
};

// Takes a whole decimal integer within low..high. strtol also lets through leading white space and
// a sign, but "3x", an empty text and -1 against a low of 0 all fail.
bool ParseInt(const char *text, long low, long high, int *value) {
    if (text == nullptr || *text == '\0') return false;
    char *end = nullptr;
    // On overflow strtol answers LONG_MAX or LONG_MIN, which the range check then rejects, since
    // every high passed here is far below LONG_MAX.
    const long parsed = strtol(text, &end, 10);
    if (*end != '\0' || parsed < low || parsed > high) return false;
    *value = int(parsed);
    return true;
}

// `*value` is written even when the text is refused. Hex and exponent forms such as "1e3" are
// accepted; "inf", "nan" and an overflow such as "1e999" fail the isfinite test.
bool ParseNumber(const char *text, double *value) {
    char *end = nullptr;
    *value = strtod(text, &end);
    // The empty-text test is needed because strtod leaves `end` on the terminating zero of "",
    // which alone would pass.
    return *text != '\0' && *end == '\0' && isfinite(*value);
}

// Parses "A<sep>B<sep>..." into `count` integers of 0..32767.
bool ParseInts(const char *text, char separator, int count, int *values) {
    const char *p = text;
    for (int i = 0; i < count; ++i) {
        char *end = nullptr;
        // Each field must begin with a digit, so a sign, a space or an empty field such as "1,,2"
        // is refused before strtol sees it.
        if (*p < '0' || *p > '9') return false;
        const long parsed = strtol(p, &end, 10);
        // A value too large for long comes back as LONG_MAX and is refused here too.
        if (parsed > 32767) return false;
        values[i] = int(parsed);
        if (i + 1 < count) {
            // With the 'x' separator an upper-case X is also taken, so "640X480" gives {640, 480}.
            if (*end != separator && !(separator == 'x' && *end == 'X')) return false;
            p = end + 1;
        } else if (*end != '\0') {
            return false;
        }
    }
    return true;
}

// Checks that a file-name pattern has at most one integer conversion (%d, %i
// or %u with optional flags and width) and nothing else but %%.
int PatternConversions(const char *pattern, bool *valid) {
    // Answers the number of conversions found up to the first bad one. "frame-%03d.png" gives 1
    // and valid, "a%%b" gives 0, "%d-%d" gives 2 and valid (CheckTogether refuses it), and "%ld"
    // or "%.3d" clears `valid`.
    int conversions = 0;
    *valid = true;
    for (const char *p = pattern; *p != '\0'; ++p) {
        if (*p != '%') continue;
        // A '%' at the very end leaves `p` on the terminating zero; it then fails the d, i, u test
        // and returns, so the loop never reads past the end.
        ++p;
        // "%%" is a literal percent; the loop's own ++p then steps past its second '%'.
        if (*p == '%') continue;
        // The flag loop also takes zeros, so "%0004d" is read as flags 000 and width 4.
        while (*p == '0' || *p == '-' || *p == '+' || *p == ' ' || *p == '#')
            ++p;
        int digits = 0;
        while (*p >= '0' && *p <= '9')
            ++p, ++digits;
        // A width is limited to three digits: "%999d" passes and "%1000d" does not. Length
        // modifiers and precision are refused as well.
        if (digits > 3 || (*p != 'd' && *p != 'i' && *p != 'u')) {
            *valid = false;
            return conversions;
        }
        ++conversions;
    }
    return conversions;
}

struct FormatName {
    const char *name;
    uint16_t code;
};

// Expands ZTV_PIXEL_FORMATS into one {name, code} pair per pixel format, keeping only those two of
// the macro's arguments.
#define ZTVGRAB_FORMAT_NAME_(NAME, name, code, bytes, planes) {name, code},
// The extra "yuy2" entry is a second name for ZTV_PIXEL_YUV422, after those from the macro.
const FormatName kFormats[] = {ZTV_PIXEL_FORMATS(ZTVGRAB_FORMAT_NAME_){"yuy2", ZTV_PIXEL_YUV422}};
#undef ZTVGRAB_FORMAT_NAME_

// Stores one option's value in `o`, or reports through Fail and answers false. Options are applied
// in command-line order, so a repeated option keeps its last value, and between --raw and --y4m
// the later one wins.
bool Apply(const OptionInfo &option, const char *value, Options *o) {
    const char *name = option.name;
    switch (option.id) {
    case kHelp:
        o->help = true;
        return true;
    case kVersion:
        o->version = true;
        return true;
    case kContinuous:
        o->continuous = true;
        return true;
    case kRaw:
        o->file = FileFormat::kRaw;
        return true;
    case kY4m:
        o->file = FileFormat::kY4m;
        return true;
    case kJson:
        o->json = true;
        return true;
    case kInfo:
        o->info = true;
        return true;
    case kList:
        o->list = true;
        return true;
    case kBoard:
    case kCamera:
        // Board and camera share the 0..32767 range and differ only in the field written and the
        // word used in the message.
        if (!ParseInt(value, 0, 32767, option.id == kBoard ? &o->board : &o->camera)) {
            Fail("%s '%s': not a %s number (0 to 32767)", name, value,
                 option.id == kBoard ? "board" : "camera");
            return false;
        }
        return true;
    case kVideo:
        if (strcasecmp(value, "auto") == 0) {
            o->videoMode = ZTV_DETECT_AUTO;
        } else if (strcasecmp(value, "ntsc") == 0) {
            o->videoMode = ZTV_DETECT_NTSC;
        } else if (strcasecmp(value, "pal") == 0) {
            o->videoMode = ZTV_DETECT_PAL;
        } else {
            Fail("--video '%s': must be auto, ntsc or pal", value);
            return false;
        }
        return true;
    case kFormat:
        // The first case-insensitive match wins. formatName keeps the table's spelling, so "YUY2"
        // is stored as "yuy2".
        for (const FormatName &f : kFormats) {
            if (strcasecmp(value, f.name) == 0) {
                o->formatName = f.name;
                o->format = f.code;
                return true;
            }
        }
        Fail("--format '%s': must be gray8, rgb565, rgb24, rgb555, rgb32, yuy2 (yuv422) or "
             "yuv422p",
             value);
        return false;
    case kWindow: {
        int v[4];
        // Left and top may be 0; width and height must be at least 1. ParseInts already caps all
        // four at 32767.
        if (!ParseInts(value, ',', 4, v) || v[2] < 1 || v[3] < 1) {
            Fail("--window '%s': must be LEFT,TOP,WIDTH,HEIGHT in pixels (width and height "
                 "at least 1)",
                 value);
            return false;
        }
        o->window = true;
        o->left = v[0], o->top = v[1], o->width = v[2], o->height = v[3];
        return true;
    }
    case kResolution: {
        int v[2];
        if (!ParseInts(value, 'x', 2, v) || v[0] < 1 || v[1] < 1) {
            Fail("--resolution '%s': must be WIDTHxHEIGHT in pixels, e.g. 320x240", value);
            return false;
        }
        o->resolution = true;
        o->xResolution = v[0], o->yResolution = v[1];
        return true;
    }
    case kFields:
        if (!ParseInt(value, 1, 2, &o->fields)) {
            Fail("--fields '%s': must be 1 (single fields) or 2 (whole frames)", value);
            return false;
        }
        return true;
    case kFrames:
        // framesSet records that --frames was given, so that CheckTogether can tell an explicit
        // count from the default of 10.
        if (!ParseInt(value, 0, 100000000, &o->frames)) {
            Fail("--frames '%s': must be a count from 0 (until stopped) to 100000000", value);
            return false;
        }
        o->framesSet = true;
        return true;
    case kDuration:
        // A duration must be above 0, which leaves 0 in Options free to mean none.
        if (!ParseNumber(value, &o->duration) || o->duration <= 0 || o->duration > 1e7) {
            Fail("--duration '%s': must be seconds, more than 0 and at most 10000000", value);
            return false;
        }
        return true;
    case kBuffers:
        if (!ParseInt(value, 1, ZTVS_MAX_BUFFERS, &o->buffers)) {
            Fail("--buffers '%s': must be a count from 1 to %d", value, ZTVS_MAX_BUFFERS);
            return false;
        }
        return true;
    case kTimeout:
        // The deadline is kept in seconds as a double.
        if (!ParseNumber(value, &o->timeout) || o->timeout < 0.001 || o->timeout > 3600) {
            Fail("--timeout '%s': must be seconds from 0.001 to 3600", value);
            return false;
        }
        return true;
    case kOutput:
        // Any text is taken here, "-" included; CheckTogether then checks it as a file-name
        // pattern.
        o->output = value;
        return true;
    case kSheet:
    case kMetadata:
        // `value` is never null here, because ParseOptions supplies one for every option that
        // takes a value; "--sheet=" gives the empty text refused here.
        if (*value == '\0') {
            Fail("%s needs a file name", name);
            return false;
        }
        (option.id == kSheet ? o->sheet : o->metadata) = value;
        return true;
    default:
        break;
    }
    // Only the five control ids reach this point, so `c` is 0 to 4 and indexes kControls,
    // controlSet and control.
    const int c = int(option.id) - int(kBrightnessOption);
    double parsed = 0;
    if (!ParseNumber(value, &parsed)) {
        Fail("%s '%s': not a number", name, value);
        return false;
    }
    // InRange refuses a value that the library would clamp, and the message quotes Range(c), the
    // limits typed back in the same form.
    if (!InRange(c, parsed)) {
        Fail("%s %s: out of range %s", name, value, Range(c).c_str());
        return false;
    }
    // Stored as float, the type ControlCounts takes.
    o->controlSet[c] = true;
    o->control[c] = float(parsed);
    return true;
}

// Checks the options together, once all are known.
bool CheckTogether(Options *o) {
    // A duration alone bounds the run by time only.
    if (o->duration > 0 && !o->framesSet) o->frames = 0;
    // The default name is chosen only after every option is known, so "--raw" counts whether it
    // comes before or after other options.
    if (o->output == nullptr) {
        o->output = o->file == FileFormat::kY4m   ? "capture.y4m"
                    : o->file == FileFormat::kRaw ? "frame-%03d.raw"
                                                  : "frame-%03d.png";
    }
    bool valid = false;
    const int conversions = PatternConversions(o->output, &valid);
    // `one` holds only for exactly one frame with no time bound; only then may a PNG name lack an
    // index. For example, "--frames 1 --output shot.png" passes with single set, while "--output
    // shot.png" with the default 10 frames is refused.
    const bool one = o->frames == 1 && o->duration == 0;
    // Raw output may take a name with or without an index. YUV4MPEG2 output must have no index,
    // since it is one file.
    if (!valid || conversions > 1 || (o->file == FileFormat::kY4m && conversions != 0) ||
        (o->file == FileFormat::kPng && conversions == 0 && !one)) {
        Fail("--output '%s': %s", o->output,
             o->file == FileFormat::kY4m
                 ? "a video is one file: give its name without a % conversion"
                 : "needs exactly one integer conversion such as %03d for the frame index (and "
                   "no other % but %%), or one frame (PNG) or --raw to put every frame into one "
                   "file");
        return false;
    }
    // No index in the name means every frame goes to that one output.
    o->single = conversions == 0;
    // With frames going to standard output, a JSON summary there would be mixed into the frame
    // data.
    if (o->json && strcmp(o->output, "-") == 0) {
        Fail("--json: the frames go to standard output (--output -); the summary cannot too");
        return false;
    }
    // A contact sheet needs its tile count in advance. frames 0, including the 0 that a duration
    // given alone sets above, and any duration are refused.
    if (o->sheet != nullptr && (o->frames == 0 || o->duration > 0)) {
        Fail("--sheet: needs a known number of frames (--frames N without --duration)");
        return false;
    }
    return true;
}

} // namespace

// Writes the prefix, the formatted message and a newline, all to standard error.
void Fail(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    fputs("ztvgrab: ", stderr);
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
    va_end(arguments);
}

// Takes "--name=value", "--name value" and "-h" for --help. It stops at the first bad option,
// after Apply has already stored the earlier ones in `o`.
bool ParseOptions(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        const char *value = nullptr;
        const size_t equals = name.find('=');
        // Only an argument that starts with "--" is split, at its first '=': "--output=a=b" gives
        // the name --output and the value "a=b". The value points into argv itself.
        if (name.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = argv[i] + equals + 1;
            name.resize(equals);
        }
        // Only the whole argument "-h" is recognised; "-h=1" is not split and is reported as
        // unknown.
        if (name == "-h") name = "--help";
        const OptionInfo *option = nullptr;
        for (const OptionInfo &candidate : kOptions)
            if (name == candidate.name) option = &candidate;
        if (option == nullptr) {
            Fail("unknown option '%s' (see --help)", name.c_str());
            return false;
        }
        // A flag given with "=", such as "--help=1", is refused rather than the value being
        // ignored.
        if (option->value == nullptr) {
            if (value != nullptr) {
                Fail("%s takes no value", option->name);
                return false;
            }
        } else if (value == nullptr) {
            // The next argument is taken whole even when it starts with "--", so "--output --raw"
            // names the output "--raw".
            if (i + 1 >= argc) {
                Fail("%s needs a value (see --help)", option->name);
                return false;
            }
            value = argv[++i];
        }
        if (!Apply(*option, value, o)) return false;
    }
    // Help, version and list skip the joint checks, so they work with any combination of other
    // options; --info does not skip them.
    if (o->help || o->version || o->list) return true;
    return CheckTogether(o);
}

namespace {

// An option's help text with its numbers filled in from where they are
// defined.
std::string HelpText(const OptionInfo &option) {
    // A default-constructed Options supplies the defaults, so the help always quotes the values
    // the parser starts from.
    const Options defaults;
    char text[400];
    // The 400-byte buffer truncates through snprintf if a help text grows past it.
    if (option.id >= kBrightnessOption && option.id <= kLevelOption)
        snprintf(text, sizeof text, option.help,
                 Range(int(option.id) - int(kBrightnessOption)).c_str());
    else if (option.id == kFrames)
        snprintf(text, sizeof text, option.help, defaults.frames);
    else if (option.id == kBuffers)
        snprintf(text, sizeof text, option.help, ZTVS_MAX_BUFFERS, defaults.buffers);
    else if (option.id == kTimeout)
        snprintf(text, sizeof text, option.help, defaults.timeout);
    else
        snprintf(text, sizeof text, "%s", option.help);
    return text;
}

// Text for a manual page: backslashes and minus signs escaped, a line that
// would start with a control character guarded.
std::string Roff(const std::string &text) {
    std::string out;
    bool lineStart = true;
    for (const char c : text) {
        // A line that starts with '.' or '\'' would be read by roff as a request, so it is
        // prefixed with \&, which prints nothing.
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        // \e prints a backslash and \- a true minus sign, so "--board" becomes "\-\-board" rather
        // than two hyphens.
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        lineStart = c == '\n';
    }
    return out;
}

// Prints `left`, then `text` word-wrapped to 80 columns in a column of its
// own from `column` on.
void PrintWrapped(std::string left, const std::string &text, size_t column) {
    // Newlines in the text are treated as spaces: the text is wrapped afresh at 80 columns.
    const size_t width = 80;
    std::string line = std::move(left);
    bool first = true;
    for (const char *p = text.c_str(); *p != '\0';) {
        while (*p == ' ' || *p == '\n')
            ++p;
        const char *end = p;
        while (*end != '\0' && *end != ' ' && *end != '\n')
            ++end;
        // `end == p` happens only when nothing but spaces and newlines remains, which ends the
        // text.
        if (end == p) break;
        const std::string word(p, end);
        p = end;
        // The first word always starts a line at `column`; each later word moves to a new line
        // when adding a space and the word would go past 80 characters.
        if (first || line.size() + 1 + word.size() > width) {
            // A label that already reaches `column` goes out on a line of its own, with the text
            // starting beneath it. A shorter label is padded by the resize below, so "  --board N"
            // (11 characters) is padded to 23.
            if (!first || line.size() >= column) {
                puts(line.c_str());
                line.clear();
            }
            line.resize(column, ' ');
            line += word;
            first = false;
        } else {
            line += " " + word;
        }
    }
    // For an empty text only the label, unpadded, is printed.
    puts(line.c_str());
}

} // namespace

void PrintHelp() {
    fputs("Usage: ztvgrab [OPTION]...\n"
          "Captures frames from a frame-grabber board into PNG, raw or YUV4MPEG2 files or\n"
          "standard output, prints the board's settings, or lists the boards.\n",
          stdout);
    for (const OptionInfo &option : kOptions) {
        if (option.group != nullptr) printf("\n%s\n", option.group);
        std::string left = std::string("  ") + option.name;
        if (option.value != nullptr) left += std::string(" ") + option.value;
        // Option text starts at column 23.
        PrintWrapped(left, HelpText(option), 23);
    }
    fputs(kHelpNotes, stdout);
    puts("\nExit status:");
    for (const ExitInfo &e : kExits)
        PrintWrapped("  " + std::to_string(int(e.code)), e.meaning, 6);
    puts("\nWithout a board, run it on the virtual board: ztv-virtual -- ztvgrab [OPTION]...");
}

// Any section name other than "EXIT STATUS" writes the options.
void PrintManualSection(const char *section, FILE *out) {
    if (strcmp(section, "EXIT STATUS") == 0) {
        for (const ExitInfo &e : kExits) {
            std::string text = e.meaning;
            text[0] = char(toupper(static_cast<unsigned char>(text[0])));
            // .TP starts a tagged paragraph whose tag is the bold exit code given by .B.
            fprintf(out, ".TP\n.B %d\n%s.\n", int(e.code), Roff(text).c_str());
        }
        return;
    }
    for (const OptionInfo &option : kOptions) {
        if (option.group != nullptr) {
            std::string group = option.group;
            // The help's trailing colon is dropped for the .SS subheading.
            if (!group.empty() && group.back() == ':') group.pop_back();
            fprintf(out, ".SS \"%s\"\n", Roff(group).c_str());
        }
        fputs(".TP\n", out);
        if (option.value != nullptr)
            fprintf(out, ".BI %s \" %s\"\n", Roff(option.name).c_str(), Roff(option.value).c_str());
        else
            fprintf(out, ".B %s\n", Roff(option.name).c_str());
        std::string text = HelpText(option);
        // Newlines become spaces, since roff fills the paragraph itself.
        for (char &c : text)
            if (c == '\n') c = ' ';
        // Capitalised here and given a period when printed below, so help texts begin lower-case
        // and have no final period.
        if (!text.empty()) text[0] = char(toupper(static_cast<unsigned char>(text[0])));
        fprintf(out, "%s.\n", Roff(text).c_str());
    }
}

} // namespace ztvgrab
