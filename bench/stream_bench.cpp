// Frame rate of the stream against a bare loop of grabs, on the virtual
// board in stepped time (run under ztv-virtual --time stepped), where the
// board's rate is bounded only by the commands and the rendering:
//   (a) Grab(g, frame, 0) into one frame, each call waiting for its capture;
//   (b) the stream delivering and releasing frames (4 buffers, so its frames
//       take four times the cache of (a)'s one);
//   (c) ztvgrab --raw streaming the same frames, as a child under its own
//       launcher (its own fps figure, or the wall clock with start-up).
// (a) and (b) alternate in rounds; the medians are compared. Prints the
// three rates and (b) / (a), (c) / (a) against the goal of 0.8.
//   stream_bench [FRAMES [ROUNDS]]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "median.h"
#include "ztv2_stream.h"

namespace {

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Frames a second of a bare loop of waiting grabs.
double BareGrabs(GrabberRecord *g, uint16_t format, int frames) {
    FrameRecord *frame = AllocateBuffer(GetWidth(g), GetHeight(g), format);
    if (frame == nullptr || ZTSetPixelFormat(g, format) == 0) return 0;
    const double start = Seconds();
    for (int i = 0; i < frames; ++i)
        if (Grab(g, frame, 0) == 0) return 0;
    const double elapsed = Seconds() - start;
    FreeFrame(frame);
    return frames / elapsed;
}

// Frames a second of a stream delivering and releasing frames (opening and
// closing it, like the bare loop's allocation, not timed).
double Streamed(GrabberRecord *g, uint16_t format, int frames) {
    ZtvStreamConfig config;
    ZtvStreamConfigInit(&config, format);
    ZtvStream *s = nullptr;
    char message[256];
    if (ZtvStreamOpen(g, &config, &s, message, sizeof message) != ZTVS_OK) {
        fprintf(stderr, "stream_bench: %s\n", message);
        return 0;
    }
    const double start = Seconds();
    for (int i = 0; i < frames; ++i) {
        ZtvStreamFrame *f = nullptr;
        if (ZtvStreamNext(s, &f) != ZTVS_OK) {
            fprintf(stderr, "stream_bench: %s\n", ZtvStreamMessage(s));
            ZtvStreamClose(s);
            return 0;
        }
        ZtvStreamRelease(s, f);
    }
    const double elapsed = Seconds() - start;
    return ZtvStreamClose(s) == ZTVS_OK ? frames / elapsed : 0;
}

// Runs a shell command; its standard output, or "" when it failed.
std::string Output(const std::string &command, bool *ok) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    *ok = false;
    if (pipe == nullptr) return out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    const int status = pclose(pipe);
    *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return out;
}

// ztvgrab streaming raw frames: its own fps when it prints one ("..., N fps"),
// else frames over the wall clock of the whole run.
double Tool(const char *format, int frames, bool *ownFigure) {
    bool ok = false;
    const std::string launcher =
        std::string("env -u LD_PRELOAD ") + ZTV_LAUNCHER + " --time stepped -- " + ZTVGRAB;
    // A tool that knows --version writes devices in place; an older one
    // would replace /dev/null with a file, so it writes into a scratch
    // folder instead.
    Output(std::string(ZTVGRAB) + " --version >/dev/null 2>&1", &ok);
    std::string scratch, output = "/dev/null";
    if (!ok) {
        char name[] = "/tmp/stream-bench-XXXXXX";
        if (mkdtemp(name) == nullptr) return 0;
        scratch = name;
        output = scratch + "/frame-%04d.raw";
    }
    const std::string command = launcher + " --raw --format " + format + " --frames " +
                                std::to_string(frames) + " --output '" + output + "' 2>/dev/null";
    const double start = Seconds();
    const std::string out = Output(command, &ok);
    const double elapsed = Seconds() - start;
    if (!scratch.empty()) Output("rm -rf '" + scratch + "'", &ok);
    const char *fps = strstr(out.c_str(), " fps");
    *ownFigure = false;
    if (fps != nullptr) {
        const char *number = fps;
        while (number > out.c_str() &&
               (number[-1] == '.' || (number[-1] >= '0' && number[-1] <= '9')))
            --number;
        if (number < fps) {
            *ownFigure = true;
            return atof(number);
        }
    }
    return out.empty() ? 0 : frames / elapsed;
}

} // namespace

int main(int argc, char **argv) {
    const int frames = argc > 1 ? atoi(argv[1]) : 300;
    const int rounds = argc > 2 ? atoi(argv[2]) : 9;
    char table[1024];
    OpenLibrary(table, int16_t(sizeof table));
    GrabberRecord *g = AllocateFG(0);
    if (g == nullptr) {
        fprintf(stderr, "stream_bench: no board (run under ztv-virtual --time stepped)\n");
        return 1;
    }
    const struct {
        const char *name;
        uint16_t code;
    } formats[] = {{"rgb24", ZTV_PIXEL_RGB24}, {"gray8", ZTV_PIXEL_GRAY8}};
    printf("%-6s %12s %12s %12s %10s %10s\n", "format", "grab fps", "stream fps", "ztvgrab fps",
           "stream/a", "ztvgrab/a");
    int status = 0;
    for (const auto &f : formats) {
        // Neighbouring runs share the machine's load: the ratio of each
        // round, then their median.
        std::vector<double> bare, stream, ratios;
        for (int r = 0; r < rounds; ++r) {
            bare.push_back(BareGrabs(g, f.code, frames));
            stream.push_back(Streamed(g, f.code, frames));
            ratios.push_back(bare.back() > 0 ? stream.back() / bare.back() : 0);
        }
        const double a = Median(&bare), b = Median(&stream), ratio = Median(&ratios);
        // The tool needs the board to itself.
        FreeFG(g);
        bool own = false;
        const double c = Tool(f.name, frames, &own);
        g = AllocateFG(0);
        if (a <= 0 || b <= 0 || c <= 0 || g == nullptr) status = 1;
        printf("%-6s %12.1f %12.1f %11.1f%s %10.3f %10.3f\n", f.name, a, b, c, own ? " " : "*",
               ratio, a > 0 ? c / a : 0);
        if (g == nullptr) break;
    }
    printf("640x480 in stepped time, %d frames a run, medians of %d rounds (stream/a: median of "
           "the rounds' ratios); goal: stream/a and ztvgrab/a >= 0.8 (* wall clock with "
           "start-up)\n",
           frames, rounds);
    if (g != nullptr) FreeFG(g);
    return status;
}
