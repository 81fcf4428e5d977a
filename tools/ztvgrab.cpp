// ztvgrab: captures frames from a board into PNG, raw or YUV4MPEG2 files or
// standard output, prints the board's settings or lists the boards. Uses the
// library and the frame streams through their public headers alone.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "api.h"
#include "capture.h"
#include "options.h"
#include "system.h"
#include "ztv2_nt.h"
#include "ztv2_protocol.h"

#ifndef ZTVGRAB_VERSION
// A build can define ZTVGRAB_VERSION on the compiler command line. Without it, --version prints
// "ztvgrab unknown".
#define ZTVGRAB_VERSION "unknown"
#endif

namespace {

using namespace ztvgrab;

// Maps the board's video type codes to the short names that --info and --list print. Any other
// code prints "unknown".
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

// Applies one geometry value and says why it was refused: the board answers
// the value in effect, -1 when refused.
bool SetGeometry(GrabberRecord *g, int16_t(ZTV_CALL *setter)(GrabberRecord *, int16_t), int value,
                 const char *option, const char *what) {
    // The reply is compared with the int argument, not with its int16_t cast. A value that the
    // cast changes is therefore reported as set to something else, never as accepted.
    const int16_t reply = setter(g, int16_t(value));
    if (reply == value) return true;
    // The picture size and window are read after the refusal, so the message shows what the board
    // kept. They are read only to build the message.
    const int xres = api.GetXResolution(g), yres = api.GetYResolution(g);
    if (reply < 0)
        Fail("%s: the board refused %s %d (the picture is %dx%d, the window %d,%d %dx%d)", option,
             what, value, xres, yres, api.GetLeft(g), api.GetTop(g), api.GetWidth(g),
             api.GetHeight(g));
    else
        Fail("%s: the board set %s %d instead of %d (the picture is %dx%d)", option, what, reply,
             value, xres, yres);
    // Callers chain SetGeometry with ||, so the first false stops the rest of the sequence and
    // nothing after it is applied.
    return false;
}

// Waits for a queued request of the board, up to the deadline of --timeout:
// the library's own wait has none. `what` names the request in the message
// (null: the board's own probe). Answers kExitOk, or the exit code after
// saying why.
int Finish(GrabberRecord *g, const Options &o, RequestHandle request, const char *what) {
    // --timeout is given in seconds and is rounded up to whole milliseconds. For example, 2.5 s
    // gives 2500 ms and 0.0004 s gives 1 ms rather than 0.
    const uint32_t timeoutMs = uint32_t(ceil(o.timeout * 1000));
    // Receives the library's description of the failure. It is printed only when the result is
    // neither OK nor a timeout.
    char text[160];
    const ZtvStreamResult result =
        api.ZtvWaitRequest(g, request, timeoutMs, nullptr, text, sizeof text);
    if (result == ZTVS_OK) return kExitOk;
    // With no name the message starts with the reason itself. With a name it reads "name: reason".
    const char *colon = what != nullptr ? ": " : "";
    if (what == nullptr) what = "";
    if (result == ZTVS_ERROR_TIMEOUT)
        Fail("%s%sthe board did not answer within %g s (--timeout)", what, colon, o.timeout);
    else
        Fail("%s%s%s", what, colon, text);
    // Every failed wait, timeout or not, ends with kExitCapture. A refusal to queue is kept apart
    // from this by Queued.
    return kExitCapture;
}

// Sends a queued setting without the library's unbounded wait and waits for
// it with a deadline.
int Queued(GrabberRecord *g, const Options &o, RequestHandle request, const char *what) {
    // A zero handle means the board did not queue the request. The board's error bits are read and
    // named so that the message says why.
    if (request == 0) {
        char errors[160];
        ErrorNames(api.CheckError(g), errors, sizeof errors);
        if (what != nullptr)
            Fail("%s: the board refused it (errors: %s)", what, errors);
        else
            Fail("the board refused a request (errors: %s)", errors);
        // kExitRefused differs from the kExitCapture of a failed wait, so callers can tell a
        // refused setting from a board that stopped answering.
        return kExitRefused;
    }
    return Finish(g, o, request, what);
}

// Applies the options in a fixed order: probe, detect mode, camera, pixel format, field count,
// resolution, window, then picture controls. The first failure returns its exit code and leaves
// the later settings as the board has them. Settings not given on the command line (negative
// videoMode, fields 0, unset controls) are skipped.
int ApplySettings(GrabberRecord *g, const Options &o) {
    char errors[160];
    // The operations that wait inside the library are safe only once the
    // board is known to finish requests at all.
    int status = Queued(g, o, api.Wait(g, ZTV_NOWAIT), nullptr);
    // A refused probe is reported as kExitCapture rather than kExitRefused, the same as a failed
    // wait, because no option asked for it.
    if (status != kExitOk) return status == kExitRefused ? kExitCapture : status;
    // A negative videoMode leaves the board's own detect mode. SetVideoDetect answers the mode in
    // effect, and any other answer counts as a refusal.
    if (o.videoMode >= 0 && api.SetVideoDetect(g, int16_t(o.videoMode)) != o.videoMode) {
        ErrorNames(api.CheckError(g), errors, sizeof errors);
        Fail("--video: the board refused video detect mode %d (errors: %s)", o.videoMode, errors);
        return kExitRefused;
    }
    char what[64];
    snprintf(what, sizeof what, "--camera %d", o.camera);
    // Unlike the other settings, the camera is always sent. o.camera is used whether or not
    // --camera was given.
    status = Queued(g, o, api.SetCamera(g, int16_t(o.camera), ZTV_NOWAIT), what);
    if (status != kExitOk) return status;
    // ZTSetPixelFormat answers 1 once the request has finished inside the library and 0 when the
    // board did not queue it. That is why it is compared with 1 here.
    if (api.ZTSetPixelFormat(g, o.format) != 1) {
        Fail("--format %s: the board refused the pixel format", o.formatName);
        return kExitRefused;
    }
    // A field count of 0 means --fields was not given.
    if (o.fields != 0 && api.SetFieldCount(g, o.fields) != o.fields) {
        Fail("--fields %d: the board refused the field count", o.fields);
        return kExitRefused;
    }
    // Resolution first: it bounds the window. The window is moved to the
    // top-left corner before it is sized, so that a wider window fits.
    if (o.resolution &&
        (!SetGeometry(g, api.SetXResolution, o.xResolution, "--resolution", "X resolution") ||
         !SetGeometry(g, api.SetYResolution, o.yResolution, "--resolution", "Y resolution")))
        return kExitRefused;
    // Worked case for the order: the window is at left 600, width 100 in a 768-wide picture, and
    // the target is left 100, width 400. Setting the width first would give 600 + 400 > 768. After
    // moving to 0, width 400 fits, and then left 100 gives 100 + 400 = 500.
    if (o.window && (!SetGeometry(g, api.SetLeft, 0, "--window", "left") ||
                     !SetGeometry(g, api.SetTop, 0, "--window", "top") ||
                     !SetGeometry(g, api.SetWidth, o.width, "--window", "width") ||
                     !SetGeometry(g, api.SetHeight, o.height, "--window", "height") ||
                     !SetGeometry(g, api.SetLeft, o.left, "--window", "left") ||
                     !SetGeometry(g, api.SetTop, o.top, "--window", "top")))
        return kExitRefused;
    // Controls are applied in the index order of kControls, and each only if its option was given.
    for (int c = 0; c < kControlCount; ++c) {
        if (!o.controlSet[c]) continue;
        const float x = o.control[c];
        RequestHandle request = 0;
        switch (c) {
        case kBrightness:
            request = api.SetBrightness(g, x, ZTV_NOWAIT);
            break;
        case kContrast:
            request = api.SetContrast(g, x, ZTV_NOWAIT);
            break;
        case kSaturation:
            request = api.SetSaturation(g, x, ZTV_NOWAIT);
            break;
        case kHue:
            request = api.SetHue(g, x, ZTV_NOWAIT);
            break;
        case kLevel:
            // SetVideoLevel does not queue. It answers the level set as a float, or 0.0 on
            // refusal. Turning that into 1 or 0 lets the refusal check below treat it like a
            // handle, and the condition below keeps it from being waited on.
            request = api.SetVideoLevel(g, x) != 0.0f ? 1 : 0;
            break;
        }
        // Each queued control is waited for before the next is sent, so a failed wait is reported
        // under the option that sent it.
        if (request != 0 && c != kLevel) {
            snprintf(what, sizeof what, "%s %g", kControls[c].option, double(x));
            status = Finish(g, o, request, what);
            if (status != kExitOk) return status;
        }
        // Reached with a zero value when the board refused to queue a control, or refused the
        // video level.
        if (request == 0) {
            Fail("%s %g: the board refused the %s", kControls[c].option, double(x),
                 kControls[c].name);
            return kExitRefused;
        }
    }
    return kExitOk;
}

// Reads every value from the board after ApplySettings, so --info shows the effect of options
// given with it. Only the board number, detect mode and pixel format come from the options.
void PrintInfo(GrabberRecord *g, const Options &o) {
    const int32_t serial = api.ReadSerial(g);
    printf("%-16s %d\n", "board", o.board);
    // The serial is printed both as a signed number and as its 32-bit pattern, so a serial of -1
    // also shows as 0xffffffff.
    printf("%-16s %ld (0x%08lx)\n", "serial", long(serial), (unsigned long)uint32_t(serial));
    printf("%-16s %d\n", "revision", api.ReadRevision(g));
    printf("%-16s %d\n", "model", api.GetModelNumber(g));
    printf("%-16s %d\n", "protection", api.ReadProtection(g));
    const int type = api.VideoType(g);
    const int found = api.GetVideoDetect(g);
    printf("%-16s %s (%d)\n", "video type", StandardName(type), type);
    // A negative videoMode means --video was not given, and 0 means auto. Any other value is
    // printed as a standard name.
    printf("%-16s %s\n", "detect mode",
           o.videoMode < 0    ? "board's own"
           : o.videoMode == 0 ? "auto"
                              : StandardName(o.videoMode));
    printf("%-16s %s (%d)\n", "signal found", StandardName(found), found);
    printf("%-16s %dx%d\n", "resolution", api.GetXResolution(g), api.GetYResolution(g));
    printf("%-16s left %d, top %d, %dx%d\n", "window", api.GetLeft(g), api.GetTop(g),
           api.GetWidth(g), api.GetHeight(g));
    printf("%-16s %ld\n", "fields", long(api.GetFieldCount(g)));
    printf("%-16s %d\n", "camera", api.GetCamera(g));
    printf("%-16s %s (0x%04x)\n", "pixel format", o.formatName, o.format);
    const float values[kControlCount] = {api.GetBrightness(g), api.GetContrast(g),
                                         api.GetSaturation(g), api.GetHue(g), api.GetVideoLevel(g)};
    const char *units[kControlCount] = {"", "", "", " degrees", " V"};
    for (int c = 0; c < kControlCount; ++c) {
        const double value = double(values[c]) + 0.0; // no negative zero
        // The count is the board-side integer that ControlCounts derives from the float; lround
        // takes the nearest whole count.
        printf("%-16s %.4f%s (count %ld)\n", kControls[c].name, value, units[c],
               lround(ControlCounts(c, values[c])));
    }
    printf("%-16s 0x%04x\n", "luma control", unsigned(uint16_t(api.GetLumaControl(g))));
    printf("%-16s 0x%04x\n", "chroma control", unsigned(uint16_t(api.GetChromaControl(g))));
    printf("%-16s 0x%08lx\n", "digital inputs", (unsigned long)uint32_t(api.ReadIO(g)));
    printf("%-16s", "I/O types");
    // Four I/O type selectors, 0 to 3, each printed as "selector:type".
    for (int16_t selector = 0; selector < 4; ++selector)
        printf(" %d:%d", selector, api.GetIOType(g, selector));
    printf("\n");
    char errors[160];
    // The errors are read last, so this line also shows bits raised by the queries above.
    ErrorNames(api.CheckError(g), errors, sizeof errors);
    printf("%-16s %s\n", "errors", errors);
}

// Lists every board the driver has: a free one with its identity, one that
// another program holds as in use.
int List(int boards) {
    // A board that AllocateFG cannot allocate is reported as in use. Each allocated board is freed
    // right after it is read, so the listing holds no board at the end.
    for (int board = 0; board < boards; ++board) {
        GrabberRecord *g = api.AllocateFG(int16_t(board));
        if (g == nullptr) {
            printf("board %d: in use\n", board);
            continue;
        }
        const int32_t serial = api.ReadSerial(g);
        printf("board %d: serial %ld (0x%08lx), revision %d, model %d, %s\n", board, long(serial),
               (unsigned long)uint32_t(serial), api.ReadRevision(g), api.GetModelNumber(g),
               StandardName(api.VideoType(g)));
        api.FreeFG(g);
    }
    return kExitOk;
}

int Run(const Options &o) {
    char what[300] = {};
    // LoadApi fills `what` with a reason when it has one. kMissing means the library could not be
    // loaded at all. kNoDevice skips OpenLibrary, so the board count is 0.
    const Load load = LoadApi(what, sizeof what);
    if (load == Load::kMissing) {
        Fail("%s", what);
        return kExitFailure;
    }
    InterfaceTable table;
    // The driver answers the number of boards it has.
    const int boards = load == Load::kNoDevice ? 0 : api.OpenLibrary(&table, int16_t(sizeof table));
    if (boards <= 0) {
        if (load == Load::kLoaded && DevicePresent()) {
            Fail("the board's driver is not usable: it does not speak this library's interface "
                 "version (reinstall the driver that matches the library)");
            return kExitDriver;
        }
        // The reason from LoadApi is appended only when it gave one (what[0] is not zero).
        Fail("no frame-grabber device found%s%s. To run without a board, use the virtual "
             "board:\n"
             "  ztv-virtual -- ztvgrab [OPTION]...\n"
             "(ztv-virtual --help lists its boards, cameras and timing options)",
             what[0] ? ": " : "", what);
        return kExitNoDevice;
    }
    if (o.list) {
        const int status = List(boards);
        // Only the library is closed here, because List freed every board it allocated.
        api.CloseLibrary(0);
        return status;
    }
    GrabberRecord *g = api.AllocateFG(int16_t(o.board));
    if (g == nullptr) {
        // AllocateFG returned null. A board number at or past the driver's count is reported as
        // absent; any other number is reported as in use.
        if (o.board >= boards)
            Fail("--board %d: board %d is not there (the driver has %d board%s)", o.board, o.board,
                 boards, boards == 1 ? "" : "s");
        else
            Fail("--board %d: board %d is in use by another program", o.board, o.board);
        api.CloseLibrary(0);
        return kExitBoard;
    }
    // Settings are applied before either --info or capture, so both see the options in effect.
    int status = ApplySettings(g, o);
    if (status == kExitOk && o.info) {
        PrintInfo(g, o);
    } else if (status == kExitOk) {
        // GetVideoDetect answers the standard found on the selected input, not the detect mode.
        // When it finds nothing, capture is not attempted and kExitNoVideo is returned.
        if (api.GetVideoDetect(g) == ZTV_VIDEO_NONE) {
            Fail("no video on camera %d of board %d: nothing is connected to that input", o.camera,
                 o.board);
            status = kExitNoVideo;
        } else {
            status = Capture(g, o);
        }
    }
    // Every path that allocated a board reaches these two calls, including a failed ApplySettings
    // or Capture.
    api.FreeFG(g);
    api.CloseLibrary(0);
    return status;
}

} // namespace

// Help and version are handled before Run loads the library, so both work without a driver or
// board. A parse failure exits with kExitUsage before either.
int main(int argc, char **argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) return kExitUsage;
    if (options.help) {
        PrintHelp();
        return kExitOk;
    }
    if (options.version) {
        printf("ztvgrab %s\n", ZTVGRAB_VERSION);
        return kExitOk;
    }
    return Run(options);
}
