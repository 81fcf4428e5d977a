/*
 * Shared helpers for the stream tests. Board ties one grabber's lifetime to a scope.
 * CurrentPicture reads the board's present geometry, and CompareWithPicture renders that geometry
 * into fresh planes and checks a delivered frame against it line by line. Config and OpenStream
 * give every stream a 300 ms deadline, and NowMs and SelfPath supply timing and the relaunch path.
 */
#include "stream_fixture.h"

#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <chrono>

namespace streamtest {

Board::Board(int16_t board, bool restore) : restore_(restore) {
    char table[1024];
    OpenLibrary(table, int16_t(sizeof table));
    grabber_ = AllocateFG(board);
    EXPECT_NE(grabber_, nullptr) << "board " << board;
}

Board::~Board() {
    if (grabber_ == nullptr) return;
    GrabberRecord *g = grabber_;
    // Queued requests are discarded before any setting is changed or the grabber is freed.
    KillQueue(g);
    if (!restore_) {
        FreeFG(g);
        return;
    }
    // Restores camera 0, two fields and a window covering the full resolution, for the next user
    // of the board.
    SetCamera(g, 0, 0);
    SetFieldCount(g, 2);
    SetLeft(g, 0);
    SetTop(g, 0);
    SetWidth(g, GetXResolution(g));
    SetHeight(g, GetYResolution(g));
    CheckError(g);
    FreeFG(g);
}

ztv::render::Picture CurrentPicture(GrabberRecord *g, ztv::render::Scene scene) {
    ztv::render::Picture p;
    p.scene = scene;
    p.pictureWidth = GetXResolution(g);
    p.pictureHeight = GetYResolution(g);
    p.left = GetLeft(g);
    p.top = GetTop(g);
    p.width = GetWidth(g);
    p.height = GetHeight(g);
    p.fieldCount = GetFieldCount(g);
    return p;
}

std::string CompareWithPicture(const ZtvStreamFrame &frame, const ztv::render::Picture &picture) {
    const int planes = ztv::render::PlaneCount(frame.pixelType);
    const int32_t lines = ztv::render::DeliveredLines(picture);
    // A frame may be larger than the picture; only the picture's width and its delivered lines are
    // compared.
    if (frame.height < lines || frame.width < picture.width) return "frame smaller than picture";
    std::vector<uint8_t> bytes[3];
    ztv::render::Plane out[3];
    for (int p = 0; p < planes; ++p) {
        const size_t stride = ztv::render::LineBytes(frame.pixelType, picture.width, p);
        // The expected planes are packed at LineBytes per line, while the frame's lines step by
        // its own lineBytes, so only the first stride bytes of each frame line count.
        bytes[p].assign(stride * size_t(lines), 0);
        out[p] = {bytes[p].data(), stride};
    }
    static ztv::render::Scratch scratch;
    if (!ztv::render::Render(picture, frame.pixelType, out, planes, &scratch))
        return "picture not renderable";
    for (int p = 0; p < planes; ++p) {
        if (frame.planes[p] == nullptr) return "plane " + std::to_string(p) + " missing";
        for (int32_t y = 0; y < lines; ++y) {
            if (memcmp(frame.planes[p] + size_t(frame.lineBytes[p]) * size_t(y),
                       out[p].bytes + out[p].stride * size_t(y), out[p].stride) != 0)
                return "plane " + std::to_string(p) + " line " + std::to_string(y) + " differs";
        }
    }
    // An empty string means a match, so callers compare the result with "".
    return "";
}

uint32_t Stamp(const ZtvStreamFrame &frame) {
    uint32_t number = 0;
    int32_t field = 0;
    EXPECT_TRUE(ztv::render::DecodeStamp(frame.planes[0], frame.lineBytes[0], frame.width,
                                         frame.height, &number, &field));
    // A failed decode marks the test failed and yields 0.
    return number;
}

ZtvStreamConfig Config(uint16_t pixelType, uint16_t buffers, uint32_t flags) {
    ZtvStreamConfig c;
    ZtvStreamConfigInit(&c, pixelType);
    c.buffers = buffers;
    c.flags = flags;
    // The "within 300 ms" messages the fault tests look for come from this deadline.
    c.timeoutMs = 300;
    return c;
}

ZtvStream *OpenStream(GrabberRecord *g, const ZtvStreamConfig &config) {
    ZtvStream *s = nullptr;
    char message[256];
    const ZtvStreamResult r = ZtvStreamOpen(g, &config, &s, message, sizeof message);
    EXPECT_EQ(r, ZTVS_OK) << ZtvStreamResultName(r) << ": " << message;
    return s;
}

double NowMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string SelfPath() {
    char path[PATH_MAX];
    // One byte is kept for the terminator, which readlink does not write.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = '\0';
    return path;
}

} // namespace streamtest
