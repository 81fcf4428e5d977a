// What the library adds to a device call, and what it allocates.
//
// The program is its own driver: it links the device interposition, which
// defines open, close and ioctl, so the library binds to these. /dev/ztv opens as a real descriptor
// of /dev/null; every transfer on it is first forwarded as a real ioctl system call (which fails
// with ENOTTY, ignored) and then answered. The direct baseline fills the very block the library
// sent and makes the same ioctl call, so both sides pay the same substitute and the same system
// call, and the ratio library / direct is what the library itself costs.
//
// The program also defines malloc, calloc, realloc and free (forwarding to
// the C library's own entry points) to count the allocations of every
// operation.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>

#include <chrono>
#include <string>
#include <vector>

#include "interpose.h"
#include "median.h"
#include "ztv2_protocol.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {

typedef ZtvCommandBlock CommandBlock;
typedef ZtvSlot Slot;

// Counting: only while a measurement runs, and only on the one thread that
// makes the calls (the benchmarks here are single-threaded).
bool g_counting;
long g_allocations;

// The substitute device.
int g_deviceFd = -1;
// The last block the library sent, replayed by the direct baseline.
CommandBlock g_lastBlock;
// Off only for the diagnostic runs that show the instructions alone: there
// the device transfer is answered without the system call.
bool g_systemCall = true;

constexpr Slot kToken = 7;
constexpr Slot kRequest = 0x1234;

enum Code : uint32_t {
#define ZTV_BENCH_CODE_(Name, code, arguments, reply, queued) k##Name = code,
    ZTV_COMMANDS(ZTV_BENCH_CODE_)
#undef ZTV_BENCH_CODE_
};

bool Queued(uint32_t code) {
    switch (code) {
#define ZTV_BENCH_QUEUED_(Name, code, arguments, reply, queued)                                    \
    case code:                                                                                     \
        return queued;
        ZTV_COMMANDS(ZTV_BENCH_QUEUED_)
#undef ZTV_BENCH_QUEUED_
    default:
        return false;
    }
}

int OpenDevice(ztv::interpose::Which, const char *, int) {
    g_deviceFd = ztv::interpose::RealOpen("/dev/null", O_RDWR | O_CLOEXEC, 0);
    return g_deviceFd;
}

// A driver that says yes: the interface version, one board, every request
// finished.
void Answer(CommandBlock *block) {
    g_lastBlock = *block;
    Slot reply = 0;
    switch (block->slot[0]) {
    case kDriverVersion:
        reply = ZTV_INTERFACE_VERSION;
        break;
    case kDriverStatus:
    case kBoardFree:
    case kIsFinished:
    case kWaitVB:
        reply = 1;
        break;
    case kBoardAllocate:
        reply = kToken;
        break;
    default:
        reply = Queued(uint32_t(block->slot[0])) ? kRequest : 0;
    }
    block->slot[ZTV_REPLY_SLOT] = reply;
}

// The system call on /dev/null is made (and refused), then the driver
// answers.
int Control(int fd, unsigned long request, void *argument) {
    if (g_systemCall) ztv::interpose::RealIoctl(fd, request, argument);
    if (request != ZTV_CONTROL_CODE) {
        errno = ENOTTY;
        return -1;
    }
    Answer(static_cast<CommandBlock *>(argument));
    return 0;
}

void Closed(int) { g_deviceFd = -1; }

} // namespace

extern "C" {

void *malloc(size_t size) {
    if (g_counting) ++g_allocations;
    return __libc_malloc(size);
}
void *calloc(size_t count, size_t size) {
    if (g_counting) ++g_allocations;
    return __libc_calloc(count, size);
}
void *realloc(void *block, size_t size) {
    if (g_counting) ++g_allocations;
    return __libc_realloc(block, size);
}
void free(void *block) { __libc_free(block); }

} // extern "C"

const ztv::interpose::Device ztv::interpose::kDevice = {OpenDevice, Control, Closed, nullptr};

namespace {

GrabberRecord *g_grabber;
FrameRecord *g_frame;

// One transfer made by hand: a copy of the library's block on the stack, the
// same ioctl, the reply read back.
Slot DirectTransfer(const CommandBlock &sent) {
    CommandBlock block = sent;
    ioctl(g_deviceFd, ZTV_CONTROL_CODE, &block);
    return block.slot[1];
}

struct Overhead {
    const char *name;
    void (*library)();
};

void LibraryGetWidth() { benchmark::DoNotOptimize(GetWidth(g_grabber)); }
void LibraryGrab() { benchmark::DoNotOptimize(Grab(g_grabber, g_frame, ZTV_NOWAIT)); }
void LibrarySetBrightness() {
    benchmark::DoNotOptimize(SetBrightness(g_grabber, 0.25f, ZTV_NOWAIT));
}

const Overhead kOverheads[] = {
    {"GetWidth", LibraryGetWidth},
    {"Grab_NoWait", LibraryGrab},
    {"SetBrightness_NoWait", LibrarySetBrightness},
};

constexpr size_t kOverheadCount = sizeof(kOverheads) / sizeof(kOverheads[0]);
// Ratios with the system call, then without it.
double g_ratios[2][kOverheadCount];

// Library and direct calls in alternating batches, so that drift in the
// machine's speed falls on both sides alike. The ratio is the median of the
// ratios of neighbouring batches: a batch that the machine interrupts (a
// virtual machine's processor taken away, a timer) moves the sums but not
// the median.
void MeasureOverhead(benchmark::State &state, size_t index, bool systemCall) {
    const Overhead &op = kOverheads[index];
    g_systemCall = systemCall;
    op.library(); // the block this operation sends
    const CommandBlock sent = g_lastBlock;
    constexpr int kBatch = 64;
    using Clock = std::chrono::steady_clock;
    Clock::duration libraryTime{}, directTime{};
    std::vector<double> ratios;
    ratios.reserve(1 << 22);
    bool libraryFirst = true;
    for (auto _ : state) {
        Clock::duration batch[2]{}; // library, direct
        for (int pass = 0; pass < 2; ++pass) {
            const Clock::time_point start = Clock::now();
            if (libraryFirst == (pass == 0)) {
                for (int i = 0; i < kBatch; ++i)
                    op.library();
                batch[0] = Clock::now() - start;
            } else {
                for (int i = 0; i < kBatch; ++i)
                    benchmark::DoNotOptimize(DirectTransfer(sent));
                batch[1] = Clock::now() - start;
            }
        }
        libraryTime += batch[0];
        directTime += batch[1];
        if (batch[1].count() > 0 && ratios.size() < ratios.capacity())
            ratios.push_back(double(batch[0].count()) / double(batch[1].count()));
        libraryFirst = !libraryFirst;
    }
    const double calls = double(state.iterations()) * kBatch;
    const double libraryNs = std::chrono::duration<double, std::nano>(libraryTime).count() / calls;
    const double directNs = std::chrono::duration<double, std::nano>(directTime).count() / calls;
    const double ratio = Median(&ratios);
    state.counters["library_ns"] = libraryNs;
    state.counters["direct_ns"] = directNs;
    state.counters["ratio"] = ratio;
    g_ratios[systemCall ? 0 : 1][index] = ratio;
    g_systemCall = true;
}

// Every operation once, with arguments the substitute driver accepts. The
// allocating ones release what they made in the same call, so they can run
// any number of times.
struct Allocating {
    const char *name;
    void (*call)();
    long expected; // allocations per call
};

void Discard(long) {}

#define ZTV_OP(name, expression, expected)                                                         \
    {                                                                                              \
        name, [] { Discard(long(expression)); }, expected                                          \
    }

const Allocating kOperations[] = {
    ZTV_OP("OpenLibrary", OpenLibrary(nullptr, 0), 0),
    {"CloseLibrary", [] { CloseLibrary(0); }, 0},
    {"AllocateFG+FreeFG", [] { FreeFG(AllocateFG(0)); }, 1},
    {"AllocateBuffer+FreeFrame(RGB24)", [] { FreeFrame(AllocateBuffer(64, 48, ZTV_PIXEL_RGB24)); },
     2},
    {"AllocateBuffer+FreeFrame(YUV422P)",
     [] { FreeFrame(AllocateBuffer(64, 48, ZTV_PIXEL_YUV422P)); }, 7},
    ZTV_OP("ReadRevision", ReadRevision(g_grabber), 0),
    ZTV_OP("Reset", Reset(g_grabber), 0),
    ZTV_OP("CheckError", CheckError(g_grabber), 0),
    ZTV_OP("ReadProtection", ReadProtection(g_grabber), 0),
    ZTV_OP("ReadSerial", ReadSerial(g_grabber), 0),
    ZTV_OP("GetIOType", GetIOType(g_grabber, 1), 0),
    ZTV_OP("SetIOType", SetIOType(g_grabber, 1, 2), 0),
    ZTV_OP("ReadIO", ReadIO(g_grabber), 0),
    ZTV_OP("WriteImmediateIO", WriteImmediateIO(g_grabber, 1, 2), 0),
    ZTV_OP("GetModelNumber", GetModelNumber(g_grabber), 0),
    ZTV_OP("Grab", Grab(g_grabber, g_frame, 0), 0),
    ZTV_OP("Grab(NoWait)", Grab(g_grabber, g_frame, ZTV_NOWAIT), 0),
    ZTV_OP("Wait", Wait(g_grabber, 0), 0),
    ZTV_OP("WaitVB", WaitVB(g_grabber), 0),
    ZTV_OP("WaitFinished", WaitFinished(g_grabber, RequestHandle(kRequest)), 0),
    ZTV_OP("IsFinished", IsFinished(g_grabber, RequestHandle(kRequest)), 0),
    ZTV_OP("KillQueue", KillQueue(g_grabber), 0),
    ZTV_OP("GrabContinuous", GrabContinuous(g_grabber, g_frame, 1, 0), 0),
    ZTV_OP("WaitAnyEvent", WaitAnyEvent(g_grabber, 1, 2, 3, 0), 0),
    ZTV_OP("WaitAllEvents", WaitAllEvents(g_grabber, 1, 2, 3, 0), 0),
    ZTV_OP("SwitchGrab", SwitchGrab(g_grabber, 1, 2, 3, 4, 0), 0),
    ZTV_OP("SwitchCamera", SwitchCamera(g_grabber, 0), 0),
    ZTV_OP("GetSwitch", GetSwitch(g_grabber), 0),
    ZTV_OP("SetCamera", SetCamera(g_grabber, 1, 0), 0),
    ZTV_OP("GetCamera", GetCamera(g_grabber), 0),
    ZTV_OP("SetFieldCount", SetFieldCount(g_grabber, 2), 0),
    ZTV_OP("GetFieldCount", GetFieldCount(g_grabber), 0),
    ZTV_OP("VideoType", VideoType(g_grabber), 0),
    ZTV_OP("SetXResolution", SetXResolution(g_grabber, 320), 0),
    ZTV_OP("SetYResolution", SetYResolution(g_grabber, 240), 0),
    ZTV_OP("SetWidth", SetWidth(g_grabber, 64), 0),
    ZTV_OP("SetHeight", SetHeight(g_grabber, 48), 0),
    ZTV_OP("SetLeft", SetLeft(g_grabber, 1), 0),
    ZTV_OP("SetTop", SetTop(g_grabber, 1), 0),
    ZTV_OP("GetXResolution", GetXResolution(g_grabber), 0),
    ZTV_OP("GetYResolution", GetYResolution(g_grabber), 0),
    ZTV_OP("GetWidth", GetWidth(g_grabber), 0),
    ZTV_OP("GetHeight", GetHeight(g_grabber), 0),
    ZTV_OP("GetLeft", GetLeft(g_grabber), 0),
    ZTV_OP("GetTop", GetTop(g_grabber), 0),
    ZTV_OP("SetVideoDetect", SetVideoDetect(g_grabber, 0), 0),
    ZTV_OP("GetVideoDetect", GetVideoDetect(g_grabber), 0),
    ZTV_OP("ZTSetPixelFormat", ZTSetPixelFormat(g_grabber, ZTV_PIXEL_RGB24), 0),
    ZTV_OP("SetPixelFormat", SetPixelFormat(g_grabber, ZTV_PIXEL_RGB24), 0),
    ZTV_OP("SetContrast", SetContrast(g_grabber, 1.0f, 0), 0),
    ZTV_OP("SetBrightness", SetBrightness(g_grabber, 0.25f, 0), 0),
    ZTV_OP("SetBrightness(NoWait)", SetBrightness(g_grabber, 0.25f, ZTV_NOWAIT), 0),
    ZTV_OP("GetContrast", GetContrast(g_grabber), 0),
    ZTV_OP("GetBrightness", GetBrightness(g_grabber), 0),
    ZTV_OP("SetHue", SetHue(g_grabber, 0.1f, 0), 0),
    ZTV_OP("SetSaturation", SetSaturation(g_grabber, 1.0f, 0), 0),
    ZTV_OP("GetHue", GetHue(g_grabber), 0),
    ZTV_OP("GetSaturation", GetSaturation(g_grabber), 0),
    ZTV_OP("SetVideoLevel", SetVideoLevel(g_grabber, 1.0f), 0),
    ZTV_OP("GetVideoLevel", GetVideoLevel(g_grabber), 0),
    ZTV_OP("SetChromaControl", SetChromaControl(g_grabber, 1), 0),
    ZTV_OP("GetChromaControl", GetChromaControl(g_grabber), 0),
    ZTV_OP("SetLumaControl", SetLumaControl(g_grabber, 1), 0),
    ZTV_OP("GetLumaControl", GetLumaControl(g_grabber), 0),
    ZTV_OP("SetStrobePeriod", SetStrobePeriod(g_grabber, 0, 1.0f), 0),
    ZTV_OP("GetStrobePeriod", GetStrobePeriod(g_grabber, 0), 0),
    ZTV_OP("SetHoldoffStart", SetHoldoffStart(g_grabber, 0, 5), 0),
    ZTV_OP("SetHoldoffWidth", SetHoldoffWidth(g_grabber, 0, 5), 0),
    ZTV_OP("SetHoldoffMask", SetHoldoffMask(g_grabber, 3), 0),
    ZTV_OP("GetHoldoffStart", GetHoldoffStart(g_grabber, 0), 0),
    ZTV_OP("GetHoldoffWidth", GetHoldoffWidth(g_grabber, 0), 0),
    ZTV_OP("GetHoldoffMask", GetHoldoffMask(g_grabber), 0),
    ZTV_OP("SetDoubleStrobe", SetDoubleStrobe(g_grabber, 0, 1.0f), 0),
    ZTV_OP("GetDoubleStrobe", GetDoubleStrobe(g_grabber, 0), 0),
    ZTV_OP("TriggerStrobe", TriggerStrobe(g_grabber, 1, 2), 0),
    ZTV_OP("SyncStrobe", SyncStrobe(g_grabber, 1, 2, 3), 0),
    ZTV_OP("FireStrobe", FireStrobe(g_grabber, 1), 0),
    ZTV_OP("SetDecisionPoint", SetDecisionPoint(g_grabber, 0, 5), 0),
    ZTV_OP("GetDecisionPoint", GetDecisionPoint(g_grabber, 0), 0),
    ZTV_OP("SetDebounce", SetDebounce(g_grabber, 0, 5), 0),
    ZTV_OP("GetDebounce", GetDebounce(g_grabber, 0), 0),
};

constexpr size_t kOperationCount = sizeof(kOperations) / sizeof(kOperations[0]);
double g_allocationsPerCall[kOperationCount];

void CountAllocations(benchmark::State &state, size_t index) {
    const Allocating &op = kOperations[index];
    long allocations = 0;
    int64_t calls = 0;
    for (auto _ : state) {
        g_allocations = 0;
        g_counting = true;
        op.call();
        g_counting = false;
        allocations += g_allocations;
        ++calls;
    }
    const double perCall = calls ? double(allocations) / double(calls) : 0.0;
    state.counters["allocs_per_op"] = perCall;
    g_allocationsPerCall[index] = perCall;
}

} // namespace

int main(int argc, char **argv) {
    if (OpenLibrary(nullptr, 0) <= 0) {
        fprintf(stderr, "FAIL: the library did not open the substitute device\n");
        return 1;
    }
    g_grabber = AllocateFG(0);
    g_frame = AllocateBuffer(64, 48, ZTV_PIXEL_RGB24);
    if (g_grabber == nullptr || g_frame == nullptr) {
        fprintf(stderr, "FAIL: no grabber or frame\n");
        return 1;
    }
    for (size_t i = 0; i < kOverheadCount; ++i) {
        g_ratios[0][i] = g_ratios[1][i] = -1;
        benchmark::RegisterBenchmark((std::string("Overhead/") + kOverheads[i].name).c_str(),
                                     MeasureOverhead, i, true);
    }
    for (size_t i = 0; i < kOverheadCount; ++i)
        benchmark::RegisterBenchmark(
            (std::string("Overhead/") + kOverheads[i].name + "/no_syscall").c_str(),
            MeasureOverhead, i, false);
    for (size_t i = 0; i < kOperationCount; ++i) {
        g_allocationsPerCall[i] = -1;
        benchmark::RegisterBenchmark((std::string("Allocations/") + kOperations[i].name).c_str(),
                                     CountAllocations, i)
            ->Iterations(1000);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The summary: each ratio against its goal, each allocation count against
    // what the operation may allocate. Benchmarks left out by a filter show
    // as not run.
    int failures = 0;
    printf("\nlibrary / direct, both ending in the system call, median of batch pairs (goal <= "
           "1.05)\n");
    for (size_t i = 0; i < kOverheadCount; ++i) {
        const double ratio = g_ratios[0][i];
        if (ratio < 0)
            printf("  %-24s not run\n", kOverheads[i].name);
        else
            printf("  %-24s %.3f %s\n", kOverheads[i].name, ratio,
                   ratio <= 1.05 ? "ok" : "above goal");
    }
    printf("library / direct, answered without the system call (instructions alone)\n");
    for (size_t i = 0; i < kOverheadCount; ++i)
        if (g_ratios[1][i] >= 0) printf("  %-24s %.3f\n", kOverheads[i].name, g_ratios[1][i]);
    printf("allocations per call (0 except AllocateFG and AllocateBuffer)\n");
    int counted = 0;
    for (size_t i = 0; i < kOperationCount; ++i) {
        if (g_allocationsPerCall[i] < 0) continue;
        ++counted;
        if (g_allocationsPerCall[i] != double(kOperations[i].expected)) {
            printf("  FAIL %s: %.3f allocations per call, expected %ld\n", kOperations[i].name,
                   g_allocationsPerCall[i], kOperations[i].expected);
            ++failures;
        } else if (kOperations[i].expected != 0) {
            printf("  %-34s %ld\n", kOperations[i].name, kOperations[i].expected);
        }
    }
    if (counted) printf("  every other operation (%d counted in all): 0\n", counted);
    if (failures == 0 && counted) printf("allocations: PASS\n");
    FreeFrame(g_frame);
    FreeFG(g_grabber);
    return failures == 0 ? 0 : 1;
}
