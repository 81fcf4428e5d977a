// Delivery into frames: frame records read and checked in the application's
// memory, the picture rendered into the board's own memory and copied out
// line by line.
#include "machine.h"

#include <new>

namespace ztv::board {

namespace {

// Reads and checks a frame record: its shape must match its pixel type, and
// every plane must name memory. Returns 0 or the error bit.
uint32_t ReadFrame(Machine &m, uintptr_t address, Frame &frame) {
    frame = Frame{};
    FrameRecord record;
    if (!ReadBytes(m, address, &record, sizeof record)) return ZTV_ERROR_BAD_RECORD;
    frame.pixelType = record.pixelType;
    frame.width = record.width;
    frame.height = record.height;
    const int planes = render::PlaneCount(record.pixelType);
    if (record.width < 1 || record.height < 1 || planes == 0) return ZTV_ERROR_BAD_RECORD;
    if (planes == 1) {
        if (record.planeCount != 1 || record.bufferKind != 2 || record.pixels == nullptr)
            return ZTV_ERROR_BAD_RECORD;
        frame.planes = 1;
        frame.pixels[0] = uintptr_t(record.pixels);
        frame.planeWidth[0] = record.width;
        return 0;
    }
    // A planar frame: a container of GRAY8 planes, one byte a pixel, each as
    // wide as its delivered line.
    if (record.planeCount != planes || record.bufferKind != 0 || record.data == nullptr)
        return ZTV_ERROR_BAD_RECORD;
    frame.planes = planes;
    uintptr_t plane = uintptr_t(record.data);
    for (int p = 0; p < planes; ++p) {
        FrameRecord r;
        if (plane == 0 || !ReadBytes(m, plane, &r, sizeof r)) return ZTV_ERROR_BAD_RECORD;
        const int32_t w = int32_t(render::LineBytes(record.pixelType, record.width, p));
        if (r.pixelType != ZTV_PIXEL_GRAY8 || r.planeCount != 1 || r.bufferKind != 2 ||
            r.pixels == nullptr || r.width != w || r.height != record.height)
            return ZTV_ERROR_BAD_RECORD;
        frame.pixels[p] = uintptr_t(r.pixels);
        frame.planeWidth[p] = r.width;
        plane = uintptr_t(r.next);
    }
    return 0;
}

render::Picture CurrentPicture(const Machine &m, const Board &b) {
    render::Picture p;
    p.scene = CameraLive(m, b, b.camera) ? render::Scene(b.camera) : render::kSceneFlat;
    p.pictureWidth = b.xres;
    p.pictureHeight = b.yres;
    p.left = b.left;
    p.top = b.top;
    p.width = b.width;
    p.height = b.height;
    p.fieldCount = b.fieldCount;
    p.controls = b.controls;
    return p;
}

// Checks a frame against what the board delivers now. Returns 0 or the
// error bits.
uint32_t CheckFit(const Machine &m, const Board &b, const Frame &frame) {
    if (frame.pixelType != b.format) return ZTV_ERROR_FORMAT;
    const render::Picture p = CurrentPicture(m, b);
    if (frame.width < b.width || frame.height < render::DeliveredLines(p))
        return ZTV_ERROR_FRAME_SIZE;
    return 0;
}

// The board's render memory, made once at the first capture; false when
// the host has none to give.
bool RenderMemory(Machine &m) {
    const ZtvBoardHost &h = m.host;
    if (m.pixels == nullptr) m.pixels = static_cast<uint8_t *>(h.allocate(h.context, kRenderBytes));
    if (m.scratch == nullptr) {
        void *block = h.allocate(h.context, sizeof(render::Scratch));
        if (block) m.scratch = new (block) render::Scratch;
    }
    return m.pixels != nullptr && m.scratch != nullptr;
}

} // namespace

bool ReadBytes(Machine &m, uintptr_t address, void *bytes, size_t n) {
    if (address == 0) return false;
    return m.host.read(m.host.context, address, bytes, n) != 0;
}

bool CameraLive(const Machine &m, const Board &b, int camera) {
    if (camera == 3) return false;
    return !((m.settings.deadCameras[b.index] >> camera) & 1);
}

int16_t CameraStandard(const Board &b) { return (b.index & 1) ? ZTV_VIDEO_PAL : ZTV_VIDEO_NTSC; }

uint32_t CheckGrabFrame(Machine &m, Board &b, uintptr_t address, Frame &frame) {
    uint32_t bad = ReadFrame(m, address, frame);
    if (!bad) bad = CheckFit(m, b, frame);
    return bad;
}

int8_t Deliver(Machine &m, Board &b, uintptr_t address, uint64_t start) {
    Frame frame;
    // The record is read anew: it may be gone since the request.
    const uint32_t bad = CheckGrabFrame(m, b, address, frame);
    if (bad) {
        b.errors |= bad;
        return 0;
    }
    if (!RenderMemory(m)) {
        b.errors |= ZTV_ERROR_BOARD;
        TraceEvent(m, b, "no memory to render into; capture failed at field", 0,
                   (long long)b.field);
        return ZTV_FINISHED_FAILED;
    }
    render::Picture p = CurrentPicture(m, b);
    p.field = int32_t(start & 1);
    p.frameNumber = uint32_t(start / 2);
    const int32_t lines = render::DeliveredLines(p);
    render::Plane planes[3];
    size_t offset = 0;
    for (int i = 0; i < frame.planes; ++i) {
        planes[i].bytes = m.pixels + offset;
        planes[i].stride = render::LineBytes(b.format, b.width, i);
        offset += planes[i].stride * size_t(lines);
    }
    if (!render::Render(p, b.format, planes, frame.planes, m.scratch)) {
        b.errors |= ZTV_ERROR_BAD_ARGUMENT;
        return 0;
    }
    if (!CameraLive(m, b, b.camera)) b.errors |= ZTV_ERROR_NO_SIGNAL;
    for (int i = 0; i < frame.planes; ++i) {
        // A plane of a planar frame is GRAY8 of its own width.
        const size_t frameStride = frame.planes > 1
                                       ? size_t(frame.planeWidth[i])
                                       : render::LineBytes(b.format, frame.planeWidth[i], 0);
        for (int32_t y = 0; y < lines; ++y) {
            const uintptr_t to = frame.pixels[i] + frameStride * size_t(y);
            if (!m.host.write(m.host.context, to, planes[i].bytes + planes[i].stride * y,
                              planes[i].stride)) {
                b.errors |= ZTV_ERROR_BAD_ADDRESS;
                return 0;
            }
        }
    }
    return ZTV_FINISHED_DONE;
}

} // namespace ztv::board
