// Rendering a 640 x 480 capture of each scene in each pixel format, with unity
// controls and with every control changed, against copying the same number
// of bytes with memcpy in the same loop. The "ratio" counter is the median
// render time over the median copy time, medians being steady on a busy
// machine; "fps" the renders a second at the median time.
#include "render.h"

#include "median.h"
#include "ztv2_protocol.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string.h>
#include <vector>

namespace {

using namespace ztv::render;

struct Format {
    uint16_t type;
    const char *name;
};
#define RENDER_BENCH_FORMAT_(NAME, name, code, bytes, planes) {ZTV_PIXEL_##NAME, #NAME},
const Format kFormats[] = {ZTV_PIXEL_FORMATS(RENDER_BENCH_FORMAT_)};
#undef RENDER_BENCH_FORMAT_
static_assert(sizeof kFormats / sizeof kFormats[0] == ZTV_PIXEL_FORMAT_COUNT, "every format");
const char *const kScenes[] = {"bars", "moving", "ramp", "flat"};

Controls AllChanged() {
    Controls c;
    c.brightness = 20;
    c.contrast = 250;
    c.saturationU = 300;
    c.saturationV = 150;
    c.hue = 30;
    c.videoLevel = 110;
    c.lumaControl = kLumaInvert | kLumaLowPass;
    c.chromaControl = kChromaSwapUV;
    return c;
}

void RenderVersusMemcpy(benchmark::State &state) {
    const Format &format = kFormats[state.range(0)];
    Picture picture;
    picture.scene = Scene(state.range(1));
    if (state.range(2) != 0) picture.controls = AllChanged();

    int count = PlaneCount(format.type);
    std::vector<uint8_t> memory[3];
    Plane planes[3] = {};
    size_t total = 0;
    for (int i = 0; i < count; ++i) {
        size_t bytes = LineBytes(format.type, picture.width, i);
        memory[i].assign(bytes * size_t(DeliveredLines(picture)), 0);
        planes[i] = Plane{memory[i].data(), bytes};
        total += memory[i].size();
    }
    std::vector<uint8_t> source(total, 0x5A), copy(total, 0);
    std::vector<Scratch> scratch(1); // the line buffers, made once as the board does

    using Clock = std::chrono::steady_clock;
    std::vector<double> renderSeconds, copySeconds;
    renderSeconds.reserve(1 << 20);
    copySeconds.reserve(1 << 20);
    for (auto _ : state) {
        ++picture.frameNumber;
        Clock::time_point t0 = Clock::now();
        bool ok = Render(picture, format.type, planes, count, scratch.data());
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
        Clock::time_point t1 = Clock::now();
        memcpy(copy.data(), source.data(), total);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        Clock::time_point t2 = Clock::now();
        double r = std::chrono::duration<double>(t1 - t0).count();
        if (renderSeconds.size() < renderSeconds.capacity()) {
            renderSeconds.push_back(r);
            copySeconds.push_back(std::chrono::duration<double>(t2 - t1).count());
        }
        state.SetIterationTime(r);
    }
    state.SetLabel(std::string(format.name) + " " + kScenes[state.range(1)] +
                   (state.range(2) ? " controls" : " unity"));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
    double render = Median(&renderSeconds), copied = Median(&copySeconds);
    state.counters["ratio"] = copied > 0 ? render / copied : 0;
    state.counters["fps"] = render > 0 ? 1.0 / render : 0;
}

BENCHMARK(RenderVersusMemcpy)
    ->ArgNames({"format", "scene", "controls"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, ZTV_PIXEL_FORMAT_COUNT - 1, 1),
                   {0, 1, 2, 3},
                   {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
