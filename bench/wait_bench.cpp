// Transfers per field while WaitFinished waits, on a board in stepped time
// (run under ztv-virtual --time stepped), where each WaitVB moves the board
// on by exactly one field.
//
// The program's own device interposition stands in front of the board's and
// records the code of every device-control transfer while a wait runs. A wait must be passes of
// IsFinished then WaitVB, one pass per field, ended by the IsFinished that
// answers the request finished: 2 transfers a field.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <chrono>

#include "interpose.h"
#include "ztv2_protocol.h"

namespace {

enum Code : uint32_t {
#define ZTV_WAIT_BENCH_CODE_(Name, code, arguments, reply, queued) k##Name = code,
    ZTV_COMMANDS(ZTV_WAIT_BENCH_CODE_)
#undef ZTV_WAIT_BENCH_CODE_
};
constexpr int kMaxRecorded = 1 << 16;
bool g_recording;
int g_recorded;
uint32_t g_codes[kMaxRecorded];

// Every device-control call passes through here on its way to the board.
int Control(int fd, unsigned long request, void *argument) {
    if (g_recording && request == ZTV_CONTROL_CODE && g_recorded < kMaxRecorded)
        g_codes[g_recorded++] = uint32_t(static_cast<ZtvCommandBlock *>(argument)->slot[0]);
    return ztv::interpose::RealIoctl(fd, request, argument);
}

} // namespace

const ztv::interpose::Device ztv::interpose::kDevice = ztv::interpose::PassingOn(Control);

namespace {

GrabberRecord *g_grabber;
FrameRecord *g_frame;

struct Pacing {
    bool measured = false;
    bool pattern = true; // every pass IsFinished then WaitVB, one IsFinished at the end
    double perField = 0; // transfers per field
    double fields = 0;   // fields per wait
    double expected = 0; // fields the queued captures take
    double fieldNs = 0;  // time of a stepped field, captures delivered included
};

Pacing g_results[2][9];

// Queues `captures` grabs with NoWait, then waits for the last: about
// captures x fields-per-capture fields of waiting.
void WaitPacing(benchmark::State &state) {
    const int captures = int(state.range(0));
    const int fieldCount = int(state.range(1));
    if (SetFieldCount(g_grabber, fieldCount) != fieldCount) {
        state.SkipWithError("SetFieldCount refused");
        return;
    }
    long transfers = 0, fields = 0, waits = 0;
    bool pattern = true;
    std::chrono::steady_clock::duration waiting{};
    for (auto _ : state) {
        RequestHandle last = 0;
        for (int i = 0; i < captures; ++i)
            last = Grab(g_grabber, g_frame, ZTV_NOWAIT);
        if (last == 0) {
            state.SkipWithError("Grab refused");
            return;
        }
        g_recorded = 0;
        g_recording = true;
        const auto start = std::chrono::steady_clock::now();
        const int16_t finished = WaitFinished(g_grabber, last);
        waiting += std::chrono::steady_clock::now() - start;
        g_recording = false;
        if (finished != 1) pattern = false;
        // IsFinished, WaitVB, IsFinished, WaitVB, ..., IsFinished.
        for (int i = 0; i < g_recorded; ++i) {
            const bool closing = i == g_recorded - 1;
            const uint32_t want = (i % 2 == 0) ? kIsFinished : kWaitVB;
            if (g_codes[i] != want || (closing && want != kIsFinished)) pattern = false;
            if (g_codes[i] == kWaitVB) ++fields;
        }
        transfers += g_recorded;
        ++waits;
    }
    Pacing &p = g_results[fieldCount - 1][captures];
    p.measured = true;
    p.pattern = pattern;
    // The closing IsFinished of each wait belongs to no field.
    p.perField = fields ? double(transfers - waits) / double(fields) : 0;
    p.fields = double(fields) / double(waits);
    p.expected = double(captures * fieldCount);
    p.fieldNs =
        fields ? std::chrono::duration<double, std::nano>(waiting).count() / double(fields) : 0;
    state.counters["transfers_per_field"] = p.perField;
    state.counters["fields_per_wait"] = p.fields;
    state.counters["field_ns"] = p.fieldNs;
}

} // namespace

int main(int argc, char **argv) {
    if (OpenLibrary(nullptr, 0) <= 0) {
        fprintf(stderr, "FAIL: no board (run under ztv-virtual --time stepped)\n");
        return 1;
    }
    g_grabber = AllocateFG(0);
    const int16_t width = g_grabber ? GetWidth(g_grabber) : 0;
    const int16_t height = g_grabber ? GetHeight(g_grabber) : 0;
    g_frame = AllocateBuffer(width, height, ZTV_PIXEL_RGB24);
    if (g_grabber == nullptr || g_frame == nullptr ||
        ZTSetPixelFormat(g_grabber, ZTV_PIXEL_RGB24) != 1) {
        fprintf(stderr, "FAIL: no grabber, frame or format\n");
        return 1;
    }
    benchmark::RegisterBenchmark("WaitPacing", WaitPacing)
        ->ArgNames({"captures", "fields"})
        ->ArgsProduct({{1, 4, 8}, {2, 1}});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    int failures = 0, measured = 0;
    printf("\ntransfers per field while WaitFinished waits (must be exactly 2)\n");
    for (int f = 0; f < 2; ++f)
        for (int c = 0; c < 9; ++c) {
            const Pacing &p = g_results[f][c];
            if (!p.measured) continue;
            ++measured;
            // The first capture starts at the next capture boundary, so the
            // wait may take up to one capture more than the captures queued.
            const bool fieldsOk = p.fields >= p.expected - 1 && p.fields <= p.expected + 2;
            const bool ok = p.pattern && p.perField == 2.0 && fieldsOk;
            printf("  %d capture(s) of %d field(s): %.3f transfers/field, %.2f fields/wait, "
                   "%.0f ns/field %s\n",
                   c, f + 1, p.perField, p.fields, p.fieldNs, ok ? "ok" : "FAIL");
            if (!ok) ++failures;
        }
    if (measured) printf("wait pacing: %s\n", failures ? "FAIL" : "PASS");
    FreeFrame(g_frame);
    FreeFG(g_grabber);
    return failures ? 1 : 0;
}
