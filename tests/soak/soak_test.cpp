// Soak: four threads on two boards, two threads sharing each board's grabber,
// issue a fixed, seeded stream of every kind of operation. At the end every
// request issued has finished, the library's heap holds what it held at the
// start, and no operation was refused or flagged an error it should not.
//
// Runs against any driver that behaves like the board with two boards in
// stepped time (the virtual board, preloaded).
//
// The library's malloc and free are counted through its own relocation
// entries, so the count covers exactly what the library allocates and works
// under the sanitizers' allocators too.
#include <dlfcn.h>
#include <link.h>
#include <malloc.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "elf_imports.h"
#include "ztv2_nt.h"

namespace {

constexpr int kBoards = 2;
constexpr int kThreadsPerBoard = 2;
constexpr int kOperationsPerThread = 50000;
// Every so many operations the two threads of a board meet, and one of them
// changes what needs the board to itself: the pixel format, the standard, a
// reset, a continuous capture, a discarded queue.
constexpr int kPhaseLength = 300;
constexpr int kMaxPending = 4;

// The capture window stays within 64 x 48 at any resolution used here, so
// every frame of at least that size fits it.
constexpr int kMaxWindowWidth = 64, kMaxWindowHeight = 48;

// --- The library's heap ---------------------------------------------------

std::atomic<long> g_liveBlocks{0};
std::atomic<long long> g_liveBytes{0};
std::atomic<long> g_allocations{0};

void *CountedMalloc(size_t size) {
    void *block = malloc(size);
    if (block != nullptr) {
        ++g_liveBlocks;
        ++g_allocations;
        g_liveBytes += (long long)malloc_usable_size(block);
    }
    return block;
}

void CountedFree(void *block) {
    if (block != nullptr) {
        --g_liveBlocks;
        g_liveBytes -= (long long)malloc_usable_size(block);
    }
    free(block);
}

// Points the library's relocations of malloc and free at the counters.
// Returns how many entries were redirected.
int CountLibraryHeap() {
    const elf::Replacement heap[] = {{"malloc", reinterpret_cast<void *>(CountedMalloc)},
                                     {"free", reinterpret_cast<void *>(CountedFree)}};
    return elf::RedirectImports(elf::FindLoaded("libztv2_nt.so"), heap, 2);
}

// --- Shared state -----------------------------------------------------------

// Deterministic pseudo-random numbers (splitmix64).
struct Random {
    uint64_t state;
};

uint64_t Next(Random &r) {
    uint64_t z = (r.state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A value in [low, high].
int32_t Pick(Random &r, int32_t low, int32_t high) {
    return low + int32_t(Next(r) % uint64_t(high - low + 1));
}

bool Chance(Random &r, int percent) { return Pick(r, 0, 99) < percent; }

struct Barrier {
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    unsigned generation = 0;
};

void Arrive(Barrier &b, int parties) {
    std::unique_lock<std::mutex> lock(b.mutex);
    const unsigned generation = b.generation;
    if (++b.waiting == parties) {
        b.waiting = 0;
        ++b.generation;
        b.changed.notify_all();
        return;
    }
    b.changed.wait(lock, [&] { return b.generation != generation; });
}

struct Board {
    int index = 0;
    GrabberRecord *grabber = nullptr;
    int16_t standard = 0;
    uint16_t format = ZTV_PIXEL_RGB24; // changed only between the two barriers
    Barrier barrier;
};

// What IsFinished must answer for a request at the end.
enum Expect : int8_t {
    kFinished,   // 1
    kEventEnded, // 1 (the event) or 2 (its timeout)
    kMayDiscard, // 1, or -2 when a KillQueue or Reset took it first
};

struct Issued {
    RequestHandle request;
    Expect expect;
    int16_t operation;
};

const char *const kPixelNames[] = {"GRAY8", "RGB565", "RGB24",  "RGB555",
                                   "RGB32", "YUV422", "YUV422P"};
const uint16_t kPixelTypes[] = {ZTV_PIXEL_GRAY8,  ZTV_PIXEL_RGB565, ZTV_PIXEL_RGB24,
                                ZTV_PIXEL_RGB555, ZTV_PIXEL_RGB32,  ZTV_PIXEL_YUV422,
                                ZTV_PIXEL_YUV422P};

struct Worker {
    Board *board = nullptr;
    int id = 0;
    bool leader = false;
    Random random{};
    FrameRecord *frame = nullptr;
    uint16_t frameFormat = 0;
    Issued pending[kMaxPending] = {};
    int pendingCount = 0;
    std::vector<Issued> issued;
    uint32_t errorBits = 0;
    int operation = 0;
    long requests = 0, grabs = 0;
    int failures = 0;
};

std::mutex g_reportMutex;

void Fail(Worker &w, const char *format, ...) {
    ++w.failures;
    if (w.failures > 10) return;
    std::lock_guard<std::mutex> lock(g_reportMutex);
    fprintf(stderr, "FAIL thread %d (board %d), operation %d: ", w.id, w.board->index, w.operation);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
}

bool Accepted(int16_t answer, Expect expect) {
    switch (expect) {
    case kFinished:
        return answer == 1;
    case kEventEnded:
        return answer == 1 || answer == 2;
    case kMayDiscard:
        return answer == 1 || answer == -2;
    }
    return false;
}

// A queued operation's handle: refused is a fault; a waited one must have
// finished; a NoWait one joins the pending requests.
void Queued(Worker &w, const char *what, RequestHandle request, uint16_t flags,
            Expect expect = kFinished) {
    ++w.requests;
    if (request == 0) {
        Fail(w, "%s refused (CheckError 0x%X)", what, unsigned(CheckError(w.board->grabber)));
        return;
    }
    const Issued issued = {request, expect, int16_t(w.operation)};
    w.issued.push_back(issued);
    if (flags & ZTV_NOWAIT) {
        if (w.pendingCount < kMaxPending)
            w.pending[w.pendingCount++] = issued;
        else
            Fail(w, "no room for a pending request");
        return;
    }
    const int16_t finished = IsFinished(w.board->grabber, request);
    if (!Accepted(finished, expect))
        Fail(w, "%s waited, yet IsFinished(0x%08X) answers %d", what, request, finished);
}

// Waits for the oldest pending request, or polls it once.
void ResolveOldest(Worker &w, bool poll) {
    if (w.pendingCount == 0) return;
    const Issued oldest = w.pending[0];
    int16_t answer;
    if (poll) {
        answer = IsFinished(w.board->grabber, oldest.request);
        if (answer == 0) {
            WaitVB(w.board->grabber);
            return;
        }
    } else {
        answer = WaitFinished(w.board->grabber, oldest.request);
    }
    if (!Accepted(answer, oldest.expect))
        Fail(w, "request 0x%08X of operation %d ended with %d", oldest.request, oldest.operation,
             answer);
    for (int i = 1; i < w.pendingCount; ++i)
        w.pending[i - 1] = w.pending[i];
    --w.pendingCount;
}

void Drain(Worker &w) {
    while (w.pendingCount > 0)
        ResolveOldest(w, false);
}

void MakeRoom(Worker &w) {
    if (w.pendingCount == kMaxPending) ResolveOldest(w, false);
}

uint16_t Flags(Worker &w) {
    // NoWait about half the time; the other bits of the word are the driver's
    // and stay clear.
    return Chance(w.random, 50) ? ZTV_NOWAIT : 0;
}

// A frame in the board's format, at least as large as any window.
void NewFrame(Worker &w) {
    Drain(w); // no capture may still be headed for the old frame
    FreeFrame(w.frame);
    const uint16_t format = w.board->format;
    const int16_t width = int16_t(Pick(w.random, kMaxWindowWidth, kMaxWindowWidth + 32));
    const int16_t height = int16_t(Pick(w.random, kMaxWindowHeight, kMaxWindowHeight + 16));
    w.frame = AllocateBuffer(width, height, format);
    w.frameFormat = format;
    if (w.frame == nullptr) Fail(w, "AllocateBuffer(%d, %d, 0x%04X) failed", width, height, format);
}

// Resolution and window that every frame here fits.
void BaseGeometry(Worker &w) {
    GrabberRecord *g = w.board->grabber;
    const int16_t answers[] = {SetXResolution(g, 128), SetYResolution(g, 96), SetLeft(g, 0),
                               SetTop(g, 0),           SetWidth(g, 64),       SetHeight(g, 48)};
    const int16_t wanted[] = {128, 96, 0, 0, 64, 48};
    for (int i = 0; i < 6; ++i)
        if (answers[i] != wanted[i]) Fail(w, "geometry setter %d answered %d", i, answers[i]);
}

void Grabs(Worker &w) {
    GrabberRecord *g = w.board->grabber;
    if (w.frame == nullptr) return;
    MakeRoom(w);
    const uint16_t flags = Flags(w);
    ++w.grabs;
    if (Chance(w.random, 80)) {
        Queued(w, "Grab", Grab(g, w.frame, flags), flags);
        return;
    }
    const uint64_t address = uint64_t(uintptr_t(w.frame));
    const int32_t camera = Pick(w.random, 0, 3), settle = Pick(w.random, 0, 2);
    Queued(w, "SwitchGrab",
           SwitchGrab(g, camera, int32_t(uint32_t(address)), int32_t(uint32_t(address >> 32)),
                      settle, flags),
           flags);
}

void QueuedSetters(Worker &w) {
    GrabberRecord *g = w.board->grabber;
    MakeRoom(w);
    const uint16_t flags = Flags(w);
    switch (Pick(w.random, 0, 8)) {
    case 0:
        Queued(w, "SetBrightness", SetBrightness(g, float(Pick(w.random, -40, 40)) / 100.0f, flags),
               flags);
        break;
    case 1:
        Queued(w, "SetContrast", SetContrast(g, float(Pick(w.random, 50, 200)) / 100.0f, flags),
               flags);
        break;
    case 2:
        Queued(w, "SetHue", SetHue(g, float(Pick(w.random, -80, 80)), flags), flags);
        break;
    case 3:
        Queued(w, "SetSaturation", SetSaturation(g, float(Pick(w.random, 0, 190)) / 100.0f, flags),
               flags);
        break;
    case 4:
        Queued(w, "SetCamera", SetCamera(g, int16_t(Pick(w.random, 0, 3)), flags), flags);
        break;
    case 5:
        Queued(w, "SwitchCamera", SwitchCamera(g, flags), flags);
        break;
    case 6:
        Queued(w, "Wait", Wait(g, flags), flags);
        break;
    default: {
        const int32_t mask = Pick(w.random, 1, 255), levels = Pick(w.random, 0, 255);
        const int32_t timeout = Pick(w.random, 1, 3);
        const bool any = Chance(w.random, 50);
        Queued(w, any ? "WaitAnyEvent" : "WaitAllEvents",
               any ? WaitAnyEvent(g, mask, levels, timeout, flags)
                   : WaitAllEvents(g, mask, levels, timeout, flags),
               flags, kEventEnded);
        break;
    }
    }
}

// Setters that first wait for the board's queue to empty, and the geometry
// setters that first stop a continuous capture: each answers what is now in
// effect, which is what was asked for, as every value here is valid.
void WaitingSetters(Worker &w) {
    GrabberRecord *g = w.board->grabber;
    const int choice = Pick(w.random, 0, 9);
    int16_t value = 0, answer = 0;
    switch (choice) {
    case 0: {
        const float level = float(Pick(w.random, 10, 240)) / 100.0f;
        if (SetVideoLevel(g, level) == 0.0f) Fail(w, "SetVideoLevel(%g) refused", double(level));
        return;
    }
    case 1:
        answer = SetLumaControl(g, value = int16_t(Pick(w.random, 0, 3)));
        break;
    case 2:
        answer = SetChromaControl(g, value = int16_t(Pick(w.random, 0, 3)));
        break;
    case 3:
        answer = SetXResolution(g, value = int16_t(Pick(w.random, 96, 160)));
        break;
    case 4:
        answer = SetYResolution(g, value = int16_t(Pick(w.random, 72, 120)));
        break;
    case 5:
        answer = SetWidth(g, value = int16_t(Pick(w.random, 16, 64)));
        break;
    case 6:
        answer = SetHeight(g, value = int16_t(Pick(w.random, 12, 48)));
        break;
    case 7:
        answer = SetLeft(g, value = int16_t(Pick(w.random, 0, 32)));
        break;
    case 8:
        answer = SetTop(g, value = int16_t(Pick(w.random, 0, 24)));
        break;
    default:
        answer = SetFieldCount(g, value = int16_t(Pick(w.random, 1, 2)));
        break;
    }
    if (answer != value) Fail(w, "waiting setter %d(%d) answered %d", choice, value, answer);
}

void Getters(Worker &w) {
    GrabberRecord *g = w.board->grabber;
    const int b = w.board->index;
    const int16_t selector = int16_t(Pick(w.random, 0, 3));
    switch (Pick(w.random, 0, 13)) {
    case 0:
        if (ReadSerial(g) != int32_t(500000 + 101 * b)) Fail(w, "serial of another board");
        break;
    case 1:
        if (VideoType(g) != w.board->standard) Fail(w, "VideoType %d", VideoType(g));
        break;
    case 2: {
        const int16_t x = GetXResolution(g), y = GetYResolution(g);
        if (x < 96 || x > 160 || y < 72 || y > 120) Fail(w, "resolution %dx%d", x, y);
        break;
    }
    case 3: {
        const int16_t width = GetWidth(g), height = GetHeight(g);
        if (width < 16 || width > kMaxWindowWidth || height < 12 || height > kMaxWindowHeight)
            Fail(w, "window %dx%d", width, height);
        break;
    }
    case 4: {
        const int16_t left = GetLeft(g), top = GetTop(g);
        if (left < 0 || left > 32 || top < 0 || top > 24) Fail(w, "window at %d,%d", left, top);
        break;
    }
    case 5: {
        const int16_t camera = GetCamera(g);
        if (camera < 0 || camera > 3) Fail(w, "camera %d", camera);
        (void)GetSwitch(g);
        (void)GetVideoDetect(g);
        break;
    }
    case 6: {
        const int32_t fields = GetFieldCount(g);
        if (fields != 1 && fields != 2) Fail(w, "field count %d", fields);
        break;
    }
    case 7:
        (void)GetContrast(g);
        (void)GetBrightness(g);
        (void)GetHue(g);
        (void)GetSaturation(g);
        (void)GetVideoLevel(g);
        (void)GetLumaControl(g);
        (void)GetChromaControl(g);
        break;
    case 8:
        (void)ReadRevision(g);
        (void)ReadProtection(g);
        (void)GetModelNumber(g);
        break;
    case 9:
        (void)GetIOType(g, int16_t(Pick(w.random, 0, 7)));
        (void)ReadIO(g);
        (void)GetHoldoffMask(g);
        break;
    case 10:
        (void)GetHoldoffStart(g, selector);
        (void)GetHoldoffWidth(g, selector);
        (void)GetDecisionPoint(g, selector);
        (void)GetDebounce(g, selector);
        break;
    case 11:
        (void)GetStrobePeriod(g, selector);
        (void)GetDoubleStrobe(g, selector);
        break;
    case 12:
        w.errorBits |= uint32_t(CheckError(g));
        break;
    default: {
        // Through the table, as a program that opened the library calls.
        InterfaceTable table;
        if (OpenLibrary(&table, int16_t(sizeof table)) != kBoards) {
            Fail(w, "OpenLibrary does not report %d boards", kBoards);
            break;
        }
        const int16_t width = table.GetWidth(g);
        if (width < 16 || width > kMaxWindowWidth) Fail(w, "table GetWidth %d", width);
        CloseLibrary(0);
        break;
    }
    }
}

void InputsAndStrobes(Worker &w) {
    GrabberRecord *g = w.board->grabber;
    const int16_t selector = int16_t(Pick(w.random, 0, 3));
    const int16_t value = int16_t(Pick(w.random, 0, 100));
    const int choice = Pick(w.random, 0, 10);
    bool ok = true;
    switch (choice) {
    case 0: {
        const int16_t type = int16_t(Pick(w.random, 0, 3));
        ok = SetIOType(g, int16_t(Pick(w.random, 0, 7)), type) == type;
        break;
    }
    case 1:
        WriteImmediateIO(g, Pick(w.random, 0, 255), Pick(w.random, 0, 255));
        break;
    case 2:
        ok = SetHoldoffStart(g, selector, value) == value;
        break;
    case 3:
        ok = SetHoldoffWidth(g, selector, value) == value;
        break;
    case 4:
        ok = SetDecisionPoint(g, selector, value) == value;
        break;
    case 5:
        ok = SetDebounce(g, selector, value) == value;
        break;
    case 6:
        ok = SetHoldoffMask(g, uint32_t(Pick(w.random, 0, 255))) != 0;
        break;
    case 7:
        ok = SetStrobePeriod(g, selector, float(Pick(w.random, 1, 1000)) / 1000.0f) > 0.0f &&
             SetDoubleStrobe(g, selector, float(Pick(w.random, 0, 1000)) / 1000.0f) >= 0.0f;
        break;
    case 8:
        ok = TriggerStrobe(g, selector, Pick(w.random, 0, 255)) == 1;
        break;
    case 9:
        ok = SyncStrobe(g, selector, int16_t(Pick(w.random, 1, 3)), 0) == 1;
        break;
    default:
        ok = FireStrobe(g, Pick(w.random, 1, 15)) == 1;
        break;
    }
    if (!ok) Fail(w, "I/O or strobe call %d refused", choice);
}

// Done by one thread of the board while the other waits between the
// barriers, with no request of either thread pending.
void Exclusive(Worker &w) {
    Board &board = *w.board;
    if (Chance(w.random, 20)) {
        // A new handle on the same board, which starts from its defaults.
        FreeFG(board.grabber);
        board.grabber = AllocateFG(int16_t(board.index));
        if (board.grabber == nullptr) {
            Fail(w, "AllocateFG(%d) after FreeFG refused", board.index);
            return;
        }
        BaseGeometry(w);
        if (ZTSetPixelFormat(board.grabber, board.format) != 1)
            Fail(w, "format refused on a new handle");
    }
    GrabberRecord *g = board.grabber;
    if (Chance(w.random, 30)) {
        // Back to the defaults: the format the frames are in comes back too.
        if (Reset(g) == 0) Fail(w, "Reset failed");
        BaseGeometry(w);
        if (ZTSetPixelFormat(g, board.format) != 1) Fail(w, "format refused after Reset");
    }
    if (Chance(w.random, 30)) {
        const int16_t other = board.standard == ZTV_VIDEO_NTSC ? ZTV_DETECT_PAL : ZTV_DETECT_NTSC;
        if (SetVideoDetect(g, other) != other || VideoType(g) != other)
            Fail(w, "the standard did not follow SetVideoDetect(%d)", other);
        if (SetVideoDetect(g, ZTV_DETECT_AUTO) != ZTV_DETECT_AUTO || VideoType(g) != board.standard)
            Fail(w, "the standard did not come back");
        BaseGeometry(w);
    }
    if (Chance(w.random, 40) && w.frame != nullptr) {
        const RequestHandle grab = Grab(g, w.frame, ZTV_NOWAIT);
        const RequestHandle setter = SetBrightness(g, 0.1f, ZTV_NOWAIT);
        if (KillQueue(g) == 0) Fail(w, "KillQueue failed");
        Queued(w, "Grab before KillQueue", grab, 0, kMayDiscard);
        Queued(w, "SetBrightness before KillQueue", setter, 0, kMayDiscard);
    }
    if (Chance(w.random, 40) && w.frame != nullptr) {
        Queued(w, "GrabContinuous", GrabContinuous(g, w.frame, 1, 0), 0);
        for (int i = Pick(w.random, 1, 4); i > 0; --i)
            WaitVB(g);
        Queued(w, "GrabContinuous stop", GrabContinuous(g, nullptr, 0, 0), 0);
    }
    const int format = Pick(w.random, 0, 6);
    if (ZTSetPixelFormat(g, kPixelTypes[format]) != 1)
        Fail(w, "ZTSetPixelFormat(%s) refused", kPixelNames[format]);
    board.format = kPixelTypes[format];
}

void Run(Worker &w) {
    NewFrame(w);
    for (w.operation = 0; w.operation < kOperationsPerThread; ++w.operation) {
        if (w.operation % kPhaseLength == kPhaseLength - 1) {
            Drain(w);
            Arrive(w.board->barrier, kThreadsPerBoard);
            if (w.leader) Exclusive(w);
            Arrive(w.board->barrier, kThreadsPerBoard);
            if (w.frameFormat != w.board->format) NewFrame(w);
            continue;
        }
        const int kind = Pick(w.random, 0, 99);
        if (kind < 18)
            Grabs(w);
        else if (kind < 33)
            QueuedSetters(w);
        else if (kind < 38)
            WaitingSetters(w);
        else if (kind < 58)
            Getters(w);
        else if (kind < 70)
            InputsAndStrobes(w);
        else if (kind < 72)
            NewFrame(w);
        else if (kind < 92)
            ResolveOldest(w, Chance(w.random, 50));
        else
            WaitVB(w.board->grabber);
    }
    Drain(w);
    FreeFrame(w.frame);
    w.frame = nullptr;
}

} // namespace

int main() {
    const auto start = std::chrono::steady_clock::now();
    if (CountLibraryHeap() < 2) {
        fprintf(stderr, "FAIL: the library's malloc and free were not found\n");
        return 1;
    }
    if (OpenLibrary(nullptr, 0) != kBoards) {
        fprintf(stderr,
                "FAIL: no driver with %d boards (run with the virtual board preloaded, "
                "ZTV_VIRTUAL_BOARDS=2 ZTV_VIRTUAL_TIME=stepped)\n",
                kBoards);
        return 1;
    }
    const long blocksAtStart = g_liveBlocks, bytesAtStart = long(g_liveBytes.load());

    Board boards[kBoards];
    Worker workers[kBoards * kThreadsPerBoard];
    int failures = 0;
    for (int b = 0; b < kBoards; ++b) {
        boards[b].index = b;
        boards[b].grabber = AllocateFG(int16_t(b));
        if (boards[b].grabber == nullptr) {
            fprintf(stderr, "FAIL: AllocateFG(%d)\n", b);
            return 1;
        }
        boards[b].standard = VideoType(boards[b].grabber);
    }
    for (int i = 0; i < kBoards * kThreadsPerBoard; ++i) {
        Worker &w = workers[i];
        w.board = &boards[i / kThreadsPerBoard];
        w.id = i;
        w.leader = i % kThreadsPerBoard == 0;
        w.random.state = 0x5EED0000u + uint64_t(i);
        w.issued.reserve(kOperationsPerThread + 64);
        if (w.leader) BaseGeometry(w);
    }

    std::vector<std::thread> threads;
    for (Worker &w : workers)
        threads.emplace_back(Run, std::ref(w));
    for (std::thread &t : threads)
        t.join();

    // Every request issued has ended as it should.
    long requests = 0, grabs = 0;
    for (Worker &w : workers) {
        for (const Issued &issued : w.issued) {
            const int16_t answer = IsFinished(w.board->grabber, issued.request);
            if (!Accepted(answer, issued.expect))
                Fail(w, "at the end, request 0x%08X of operation %d answers %d", issued.request,
                     issued.operation, answer);
        }
        w.errorBits |= uint32_t(CheckError(w.board->grabber));
        const uint32_t wrong = ZTV_ERROR_FORMAT | ZTV_ERROR_FRAME_SIZE | ZTV_ERROR_BAD_RECORD |
                               ZTV_ERROR_BAD_ARGUMENT | ZTV_ERROR_BAD_ADDRESS;
        if (w.errorBits & wrong) Fail(w, "the board reported errors 0x%X", w.errorBits & wrong);
        failures += w.failures;
        requests += w.requests;
        grabs += w.grabs;
    }
    for (Board &b : boards)
        FreeFG(b.grabber);

    const long blocksAtEnd = g_liveBlocks, bytesAtEnd = long(g_liveBytes.load());
    if (blocksAtEnd != blocksAtStart || bytesAtEnd != bytesAtStart) {
        fprintf(stderr,
                "FAIL: the library's heap held %ld blocks (%ld bytes) at the start, "
                "%ld (%ld bytes) at the end\n",
                blocksAtStart, bytesAtStart, blocksAtEnd, bytesAtEnd);
        ++failures;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("soak: %d threads on %d boards, %d operations, %ld requests (%ld grabs), "
           "%ld library allocations, %.1f s: %s\n",
           kBoards * kThreadsPerBoard, kBoards, kBoards * kThreadsPerBoard * kOperationsPerThread,
           requests, grabs, g_allocations.load(), seconds, failures ? "FAIL" : "PASS");
    return failures ? 1 : 0;
}
