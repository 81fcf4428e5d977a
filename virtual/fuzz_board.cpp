// libFuzzer target: arbitrary command blocks and records fed to the board
// model. The application's memory is a sandbox, an arena at a made-up
// address; the fuzz input fills it with records, and every address outside
// it fails as unmapped memory does. The model must answer everything without
// touching memory it was not given: a write anywhere but inside the pixel
// memory of a frame record the board read aborts the run, and so does a
// trace line that is not one line.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "host.h"
#include "machine.h"
#include "trace.h"
#include "ztv2_protocol.h"

namespace {

constexpr uintptr_t kBase = 0x10000000;
constexpr size_t kArenaSize = size_t(2) << 20;
constexpr size_t kInputArea = 4096;         // arena bytes the input fills
constexpr size_t kGrabbers = kInputArea;    // four grabber records the harness keeps
constexpr size_t kFrames = kGrabbers + 256; // a valid single-plane frame and a container
constexpr size_t kPixels = kFrames + 512;   // pixel memory of those frames
constexpr size_t kCommandBytes = 28;        // code, grabber choice, 2 spare, slots 1-6
constexpr int kMaxCommands = 200;

uint8_t g_arena[kArenaSize];

// The pixel memory the board may write: that of each single-plane frame
// record (a frame's own, or a plane of a container) it has read during this
// input, as the record stood when read. The newest come first in the search:
// a delivery writes right after reading its records.
struct Span {
    uintptr_t begin, end;
};
constexpr int kSpans = 1024;
Span g_spans[kSpans];
int g_spanCount; // spans noted this input; the oldest are overwritten

bool Inside(uintptr_t address, size_t n) {
    return address >= kBase && n <= kArenaSize && address - kBase <= kArenaSize - n;
}

// Bytes per pixel of a single-plane pixel type, from the protocol's table;
// 0 for any other code.
size_t PixelBytes(uint16_t type) {
    switch (type) {
#define ZTV_FUZZ_PIXEL_(NAME, name, code, bytes, planes)                                           \
    case code:                                                                                     \
        return planes == 1 ? bytes : 0;
        ZTV_PIXEL_FORMATS(ZTV_FUZZ_PIXEL_)
#undef ZTV_FUZZ_PIXEL_
    default:
        return 0;
    }
}

void NoteRecord(const void *bytes) {
    FrameRecord r;
    memcpy(&r, bytes, sizeof r);
    const size_t pixel = PixelBytes(r.pixelType);
    if (pixel == 0 || r.planeCount != 1 || r.bufferKind != 2 || r.pixels == nullptr ||
        r.width < 1 || r.height < 1)
        return;
    const uintptr_t begin = uintptr_t(r.pixels);
    const size_t size = pixel * size_t(r.width) * size_t(r.height);
    if (size > UINTPTR_MAX - begin) return;
    const int count = g_spanCount < kSpans ? g_spanCount : kSpans;
    for (int i = 0; i < count; ++i)
        if (g_spans[i].begin == begin && g_spans[i].end == begin + size) return;
    g_spans[g_spanCount % kSpans] = Span{begin, begin + size};
    ++g_spanCount;
}

bool PixelMemory(uintptr_t address, size_t n) {
    const int count = g_spanCount < kSpans ? g_spanCount : kSpans;
    for (int k = 0; k < count; ++k) {
        const Span &s = g_spans[((g_spanCount - 1 - k) % kSpans + kSpans) % kSpans];
        if (address >= s.begin && address <= s.end && n <= s.end - address) return true;
    }
    return false;
}

int Read(void *, uintptr_t address, void *bytes, size_t n) {
    if (!Inside(address, n)) return 0;
    memcpy(bytes, g_arena + (address - kBase), n);
    if (n == sizeof(FrameRecord)) NoteRecord(bytes);
    return 1;
}

// The command block itself lives outside the arena, in the harness.
ZtvCommandBlock g_block;

int Write(void *, uintptr_t address, const void *bytes, size_t n) {
    if (address == uintptr_t(&g_block) && n <= sizeof g_block) {
        memcpy(&g_block, bytes, n);
        return 1;
    }
    if (!PixelMemory(address, n)) abort();
    if (!Inside(address, n)) return 0;
    memcpy(g_arena + (address - kBase), bytes, n);
    return 1;
}

int ReadAny(void *context, uintptr_t address, void *bytes, size_t n) {
    if (address == uintptr_t(&g_block) && n <= sizeof g_block) {
        memcpy(bytes, &g_block, n);
        return 1;
    }
    return Read(context, address, bytes, n);
}

// The core's own memory; every fourth input gets none for rendering, so
// that the board's own failure is reached too.
bool g_starve;
void *Allocate(void *, size_t n) { return g_starve && n > 4096 ? nullptr : malloc(n); }
void Release(void *, void *block) { free(block); }
int64_t g_now;
int64_t Now(void *) { return g_now; }
void SleepUntil(void *, int64_t ns) { g_now = ns; }
void Nothing(void *) {}
int Claim(void *, int) { return ZTV_CLAIM_OWNED; }
void ReleaseBoard(void *, int) {}
int NoThread(void *, void (*)(void *), void *) { return 0; }

// A trace sink that keeps nothing but checks each line is one terminated line.
void CheckLine(void *, const char *line) {
    const size_t size = sizeof(ztv::trace::Line::text);
    const size_t length = strnlen(line, size);
    if (length == size || memchr(line, '\n', length) != nullptr) abort();
}

// Every command, and codes that are none.
const uint32_t kCodes[] = {
#define ZTV_FUZZ_CODE_(Name, code, arguments, reply, queued) code,
    ZTV_COMMANDS(ZTV_FUZZ_CODE_)
#undef ZTV_FUZZ_CODE_
        7,
    0,
    255,
};
constexpr size_t kCodeCount = sizeof kCodes / sizeof kCodes[0];

uint32_t Word(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A slot value: tagged values become addresses the harness knows, the rest
// go as they are.
ZtvSlot Value(uint32_t v) {
    switch (v >> 24) {
    case 0xA5:
        return ZtvSlot(kBase + (v & 0xFFFF)); // anywhere in the input's records
    case 0xA6:
        return ZtvSlot(kBase + kFrames + (v & 1) * 64); // the valid frames
    case 0xA7:
        return ZtvSlot(kBase + kArenaSize - (v & 0xFF)); // the arena's end
    default:
        return ZtvSlot(v);
    }
}

// Lays out a valid frame of the given type at `at` in the arena (a
// container's planes follow it), its pixels from kPixels on.
void PlaceFrames(uint16_t type, int16_t width, int16_t height) {
    FrameRecord single = {};
    single.width = width;
    single.height = height;
    single.pixelType = type == ZTV_PIXEL_YUV422P ? uint16_t(ZTV_PIXEL_RGB24) : type;
    single.planeCount = 1;
    single.bufferKind = 2;
    single.data = single.pixels = reinterpret_cast<void *>(kBase + kPixels);
    memcpy(g_arena + kFrames, &single, sizeof single);

    FrameRecord container = {};
    container.width = width;
    container.height = height;
    container.pixelType = ZTV_PIXEL_YUV422P;
    container.planeCount = 3;
    container.bufferKind = 0;
    container.data = reinterpret_cast<void *>(kBase + kFrames + 128);
    memcpy(g_arena + kFrames + 64, &container, sizeof container);
    const size_t planeBytes = size_t(width) * size_t(height);
    for (int p = 0; p < 3; ++p) {
        FrameRecord plane = {};
        plane.width = int16_t(p == 0 ? width : (width + 1) / 2);
        plane.height = height;
        plane.pixelType = ZTV_PIXEL_GRAY8;
        plane.planeCount = 1;
        plane.bufferKind = 2;
        plane.data = plane.pixels = reinterpret_cast<void *>(kBase + kPixels + planeBytes * p);
        plane.next = reinterpret_cast<FrameRecord *>(p < 2 ? kBase + kFrames + 128 + 40 * (p + 1)
                                                           : kBase + kFrames + 64);
        memcpy(g_arena + kFrames + 128 + 40 * p, &plane, sizeof plane);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8) return 0;
    memset(g_arena, 0, kInputArea + 1024);
    g_spanCount = 0;
    // Header: frame width, height (small enough to fit the arena), type.
    // Half the inputs get a frame that holds any window, so that grabs reach
    // the delivery without first shrinking the window; half of them are
    // traced.
    const bool full = data[6] & 1;
    const bool traced = data[6] & 2;
    g_starve = data[7] % 4 == 3;
    const int16_t width = int16_t(full ? 768 : 1 + (data[0] | (data[1] & 0x3) << 8) % 768);
    const int16_t height = int16_t(full ? 576 : 1 + (data[2] | (data[3] & 0x3) << 8) % 576);
    const uint16_t types[] = {ZTV_PIXEL_GRAY8, ZTV_PIXEL_RGB565, ZTV_PIXEL_RGB24,  ZTV_PIXEL_RGB555,
                              ZTV_PIXEL_RGB32, ZTV_PIXEL_YUV422, ZTV_PIXEL_YUV422P};
    const uint16_t type = types[data[4] % 7];
    const size_t records = data[5] % 16 * 256;
    data += 8;
    size -= 8;
    const size_t copied = records < size ? records : size;
    memcpy(g_arena, data, copied);
    data += copied;
    size -= copied;
    PlaceFrames(type, width, height);

    ZtvBoardSettings settings = ztv_board_default_settings();
    settings.boards = 4;
    settings.time = ZTV_BOARD_TIME_STEPPED;
    settings.dropPercent = copied % 7 == 0 ? 30 : 0;
    const ZtvBoardHost host = {
        nullptr, ReadAny, Write, Allocate,     Release,  Now,     SleepUntil,
        Nothing, Nothing, Claim, ReleaseBoard, NoThread, Nothing, traced ? CheckLine : nullptr};
    ZtvBoardMachine *machine = ztv_board_create(&settings, &host);
    if (machine == nullptr) return 0;

    for (int n = 0; n < kMaxCommands && size >= kCommandBytes; ++n) {
        const uint8_t *c = data;
        data += kCommandBytes;
        size -= kCommandBytes;
        ZtvCommandBlock &block = g_block;
        block = ZtvCommandBlock{};
        block.slot[0] = kCodes[c[0] % kCodeCount];
        const uint8_t who = c[1];
        if (who & 0x80)
            block.slot[1] = Value(Word(c + 4)); // anything at all
        else
            block.slot[1] = ZtvSlot(kBase + kGrabbers + (who & 3) * 16); // a kept grabber
        if (block.slot[0] == ztv::board::kBoardAllocate)
            block.slot[1] = ZtvSlot(Word(c + 4) & 0xFFFF);
        for (int s = 2; s < 7; ++s)
            block.slot[s] = Value(Word(c + 4 * s));
        const uint32_t code = uint32_t(block.slot[0]);
        const bool ok = ztv_board_transfer(machine, uintptr_t(&block), sizeof block,
                                           ZTV_OUTPUT_SIZE) == ZTV_TRANSFER_DONE;
        // Keep the grabber records of allocated boards where commands find
        // them.
        if (ok && code == ztv::board::kBoardAllocate && uint32_t(block.slot[1]) != 0) {
            GrabberRecord record = {};
            record.boardToken = int32_t(uint32_t(block.slot[1]));
            const int board = int((uint32_t(block.slot[1]) >> 8) & 3);
            memcpy(g_arena + kGrabbers + board * 16, &record, sizeof record);
        }
    }
    ztv_board_destroy(machine);
    return 0;
}
