// Test scenes of the virtual board, rendered line by line in YUV, adjusted by
// the picture controls and converted into the board's pixel formats.
//
// Most scene lines repeat (bars, ramp rows, the stamp band, glyph rows), so
// each delivered line is first described by a small record; a line whose
// record equals that of one of the last few lines rendered is copied from that
// line instead of being rendered and converted again.
#include "render.h"

#include "render_colour.h"
#include "render_controls.h"

#include "ztv2_protocol.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace ztv::render {
namespace {

// ---------------------------------------------------------------------------
// Scenes.

// What decides the content of one picture line: equal records, equal lines.
struct LineDesc {
    int32_t kind;   // which part of the scene
    int32_t row;    // the text box's glyph row, or the moving bar's left edge
    int32_t band;   // 1 on the moving band
    uint64_t phase; // 2 x frame + field of the line's time
};

inline bool SameLine(const LineDesc &a, const LineDesc &b) {
    return a.kind == b.kind && a.row == b.row && a.band == b.band && a.phase == b.phase;
}

// Fills picture pixels [from, to) of a line buffer holding pixels [xa, xb).
inline void Fill(uint8_t *y, uint8_t *u, uint8_t *v, int32_t xa, int32_t xb, int32_t from,
                 int32_t to, Yuv c) {
    if (from < xa) from = xa;
    if (to > xb) to = xb;
    if (from >= to) return;
    size_t n = size_t(to - from);
    memset(y + (from - xa), c.y, n);
    memset(u + (from - xa), c.u, n);
    memset(v + (from - xa), c.v, n);
}

// 5 x 7 glyphs, one byte per row, bit 4 the leftmost column.
struct Glyph {
    char c;
    uint8_t rows[7];
};
const Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
};

const uint8_t *GlyphRows(char c) {
    for (const Glyph &g : kGlyphs)
        if (g.c == c) return g.rows;
    return nullptr; // a space
}

constexpr int32_t kStampCells = 36;

inline int32_t StampCellStart(int32_t k, int32_t width) {
    return int32_t(int64_t(k) * width / kStampCells);
}

// Cell values of the stamp: white, black, 32 bits of the frame number (most
// significant first), the field, and a parity cell making the ones in cells
// 2-35 odd.
void StampCells(uint32_t frameNumber, int32_t field, uint8_t cells[kStampCells]) {
    cells[0] = 1;
    cells[1] = 0;
    int ones = 0;
    for (int b = 0; b < 32; ++b) {
        cells[2 + b] = uint8_t((frameNumber >> (31 - b)) & 1u);
        ones += cells[2 + b];
    }
    cells[34] = uint8_t(field & 1);
    ones += cells[34];
    cells[35] = uint8_t((ones & 1) == 0 ? 1 : 0);
}

// Time of a picture line in fields: 2 x frame + field. In a frame capture the
// first field in time is the picture's field; a frame starting on field 1
// takes its even lines from the next frame's field 0.
uint64_t LinePhase(const Picture &p, int32_t line) {
    int32_t f = p.fieldCount == 1 ? (p.field & 1) : (line & 1);
    uint64_t phase = uint64_t(p.frameNumber) * 2u + uint64_t(f);
    if (p.fieldCount == 2 && f < p.field) phase += 2;
    return phase;
}

// Geometry of the moving pattern in a W x H picture.
struct Moving {
    int32_t stampLines;
    int32_t scale;
    int32_t boxLeft, boxRight, boxTop, boxLines;
    int32_t motionTop;  // the bar and the band move on lines motionTop..H-1
    uint64_t phase[2];  // of the lines of each parity
    int32_t bandTop[2]; // band and bar positions for each parity
    int32_t barLeft[2];
    int32_t textLeft;
    int32_t barWidth, barStep;
    int32_t bandLines, bandStep;
    char text[32];
    int32_t textLength;
    uint8_t cells[kStampCells];
};

void LayOutMoving(const Picture &p, Moving *m) {
    int32_t w = p.pictureWidth, h = p.pictureHeight;
    m->stampLines = h / 16 > 2 ? h / 16 : 2;
    if (m->stampLines > h) m->stampLines = h;
    int32_t s = w / 160 < h / 120 ? w / 160 : h / 120;
    m->scale = s > 1 ? s : 1;
    s = m->scale;
    m->boxTop = m->stampLines + (h / 48 > 1 ? h / 48 : 1);
    m->boxLines = 9 * s;
    m->motionTop = m->boxTop + m->boxLines + (h / 48 > 1 ? h / 48 : 1);
    if (m->motionTop > h) m->motionTop = h;
    m->boxLeft = w / 32;
    m->textLeft = m->boxLeft + s;
    // "FRAME n FIELD f"
    char digits[12];
    int nd = 0;
    uint32_t n = p.frameNumber;
    do {
        digits[nd++] = char('0' + n % 10);
        n /= 10;
    } while (n != 0);
    int len = 0;
    for (const char *c = "FRAME "; *c; ++c)
        m->text[len++] = *c;
    while (nd > 0)
        m->text[len++] = digits[--nd];
    for (const char *c = " FIELD "; *c; ++c)
        m->text[len++] = *c;
    m->text[len++] = char('0' + (p.field & 1));
    m->text[len] = 0;
    m->textLength = len;
    m->boxRight = m->textLeft + len * 6 * s;
    m->barWidth = w / 16 > 1 ? w / 16 : 1;
    m->barStep = w / 64 > 1 ? w / 64 : 1;
    m->bandLines = h / 16 > 1 ? h / 16 : 1;
    m->bandStep = h / 96 > 1 ? h / 96 : 1;
    StampCells(p.frameNumber, p.field, m->cells);
    int32_t region = h - m->motionTop;
    for (int32_t parity = 0; parity < 2; ++parity) {
        m->phase[parity] = LinePhase(p, parity);
        m->bandTop[parity] =
            region > 0 ? int32_t((m->phase[parity] * uint64_t(m->bandStep)) % uint64_t(region)) : 0;
        m->barLeft[parity] = int32_t((m->phase[parity] * uint64_t(m->barStep)) % uint64_t(w));
    }
}

LineDesc Describe(const Picture &p, const Moving &m, int32_t line) {
    LineDesc d{0, 0, 0, 0};
    switch (p.scene) {
    case kSceneRampChecker:
        d.kind = (line * 12 / p.pictureHeight) & 1; // sizes are at most 32767
        break;
    case kSceneMovingPattern: {
        // The stamp and the text are the same in both fields, so their lines
        // repeat whatever their parity; only the lines below them move.
        if (line < m.stampLines) break;
        if (line < m.motionTop) {
            d.kind = 1;
            d.row =
                line >= m.boxTop && line < m.boxTop + m.boxLines ? (line - m.boxTop) / m.scale : -1;
            break;
        }
        d.kind = 2;
        d.phase = m.phase[line & 1];
        d.row = m.barLeft[line & 1];
        int32_t offset = line - m.motionTop - m.bandTop[line & 1];
        if (offset < 0) offset += p.pictureHeight - m.motionTop;
        d.band = offset < m.bandLines ? 1 : 0;
        break;
    }
    default:
        break;
    }
    return d;
}

// q = x * scale / divisor, kept up to date as x counts up by one.
struct Quotient {
    int32_t q, r, step, stepRemainder, divisor;
};

Quotient StartQuotient(int32_t x, int32_t scale, int32_t divisor) {
    return Quotient{x * scale / divisor, x * scale % divisor, scale / divisor, scale % divisor,
                    divisor};
}

inline void Step(Quotient *k) {
    k->q += k->step;
    k->r += k->stepRemainder;
    if (k->r >= k->divisor) {
        k->r -= k->divisor;
        ++k->q;
    }
}

// Renders picture pixels [xa, xb) of a line described by d.
void SceneLine(const Picture &p, const Moving &m, const LineDesc &d, int32_t xa, int32_t xb,
               uint8_t *y, uint8_t *u, uint8_t *v) {
    const Tables &t = GetTables();
    int32_t w = p.pictureWidth;
    switch (p.scene) {
    case kSceneColourBars:
        for (int32_t k = 0; k < 8; ++k)
            Fill(y, u, v, xa, xb, int32_t(int64_t(k) * w / 8), int32_t(int64_t(k + 1) * w / 8),
                 t.bars[k]);
        return;
    case kSceneRampChecker: {
        memset(u, 128, size_t(xb - xa));
        memset(v, 128, size_t(xb - xa));
        // x * 255 / (W - 1) and x * 16 / W, stepped without a division a pixel.
        Quotient ramp = StartQuotient(xa, 255, w > 1 ? w - 1 : 1);
        Quotient cell = StartQuotient(xa, 16, w);
        for (int32_t x = xa; x < xb; ++x) {
            int32_t level = w > 1 ? ramp.q : 0;
            y[x - xa] = uint8_t(((cell.q + d.kind) & 1) ? level ^ 0x80 : level);
            Step(&ramp);
            Step(&cell);
        }
        return;
    }
    case kSceneMovingPattern: {
        const Yuv white{255, 128, 128}, black{0, 128, 128};
        if (d.kind == 0) {
            for (int32_t k = 0; k < kStampCells; ++k)
                Fill(y, u, v, xa, xb, StampCellStart(k, w), StampCellStart(k + 1, w),
                     m.cells[k] ? white : black);
            return;
        }
        Fill(y, u, v, xa, xb, xa, xb, d.band ? t.movingBand : t.movingBackground);
        if (d.kind == 2) {
            int32_t barLeft = d.row;
            Fill(y, u, v, xa, xb, barLeft, barLeft + m.barWidth, white);
            if (barLeft + m.barWidth > w) Fill(y, u, v, xa, xb, 0, barLeft + m.barWidth - w, white);
        } else if (d.row >= 0) {
            Fill(y, u, v, xa, xb, m.boxLeft, m.boxRight, black);
            int32_t glyphRow = d.row - 1;
            if (glyphRow >= 0 && glyphRow < 7) {
                int32_t s = m.scale;
                for (int32_t i = 0; i < m.textLength; ++i) {
                    const uint8_t *rows = GlyphRows(m.text[i]);
                    if (!rows) continue;
                    int32_t left = m.textLeft + i * 6 * s;
                    for (int32_t col = 0; col < 5; ++col)
                        if (rows[glyphRow] & (0x10 >> col))
                            Fill(y, u, v, xa, xb, left + col * s, left + col * s + s, white);
                }
            }
        }
        return;
    }
    default: // flat: no camera
        Fill(y, u, v, xa, xb, xa, xb, Yuv{0, 128, 128});
        return;
    }
}

bool ValidPicture(const Picture &p) {
    if (p.scene < kSceneColourBars || p.scene > kSceneFlat) return false;
    if (p.pictureWidth < 1 || p.pictureWidth > kMaxSize) return false;
    if (p.pictureHeight < 1 || p.pictureHeight > kMaxSize) return false;
    if (p.width < 1 || p.height < 1 || p.left < 0 || p.top < 0) return false;
    if (p.width > p.pictureWidth - p.left || p.height > p.pictureHeight - p.top) return false;
    if (p.fieldCount != 1 && p.fieldCount != 2) return false;
    if (p.field != 0 && p.field != 1) return false;
    return true;
}

} // namespace

int32_t DeliveredLines(const Picture &picture) {
    if (picture.height < 1 || picture.height > kMaxSize) return 0;
    if (picture.fieldCount == 2) return picture.height;
    if (picture.fieldCount == 1) return (picture.height + 1) / 2;
    return 0;
}

// Both from the protocol's pixel-format table: the planes, and the bytes of
// a line of the first plane; the chroma planes of the planar format are
// (width + 1) / 2 bytes a line.
int PlaneCount(uint16_t pixelType) {
    switch (pixelType) {
#define ZTV_RENDER_PLANES_(NAME, name, code, bytes, planes)                                        \
    case code:                                                                                     \
        return planes;
        ZTV_PIXEL_FORMATS(ZTV_RENDER_PLANES_)
#undef ZTV_RENDER_PLANES_
    default:
        return 0;
    }
}

size_t LineBytes(uint16_t pixelType, int32_t width, int plane) {
    if (width < 1 || width > kMaxSize || plane < 0 || plane >= PlaneCount(pixelType)) return 0;
    const size_t w = size_t(width);
    if (plane > 0) return (w + 1) / 2;
    switch (pixelType) {
#define ZTV_RENDER_LINE_(NAME, name, code, bytes, planes)                                          \
    case code:                                                                                     \
        return size_t(bytes) * w;
        ZTV_PIXEL_FORMATS(ZTV_RENDER_LINE_)
#undef ZTV_RENDER_LINE_
    default:
        return 0;
    }
}

bool Render(const Picture &picture, uint16_t pixelType, const Plane *planes, int planeCount,
            Scratch *scratch) {
    int count = PlaneCount(pixelType);
    if (count == 0 || planeCount != count || planes == nullptr || scratch == nullptr) return false;
    if (!ValidPicture(picture)) return false;
    const int32_t lines = DeliveredLines(picture);
    const int32_t n = picture.width;
    size_t lineBytes[3] = {0, 0, 0};
    for (int i = 0; i < count; ++i) {
        lineBytes[i] = LineBytes(pixelType, n, i);
        const Plane &pl = planes[i];
        if (pl.bytes == nullptr || pl.stride < lineBytes[i]) return false;
        size_t last = size_t(lines - 1);
        if (last > (SIZE_MAX - lineBytes[i]) / pl.stride) return false;
        size_t span = last * pl.stride + lineBytes[i];
        if (span > UINTPTR_MAX - uintptr_t(pl.bytes)) return false;
    }

    const ControlTables &controls = ControlsFor(picture.controls);
    Moving moving;
    LayOutMoving(picture, &moving);

    // The window plus one pixel each side for the luma filter, in the
    // caller's scratch rather than on the stack.
    uint8_t *const y = scratch->y, *const u = scratch->u, *const v = scratch->v;
    const int32_t w = picture.pictureWidth;
    const int32_t xa = picture.left > 0 ? picture.left - 1 : 0;
    const int32_t xb = picture.left + n < w ? picture.left + n + 1 : w;
    const int32_t offset = xa - (picture.left - 1); // 0 or 1

    // The last few distinct lines rendered: interlaced scenes alternate two
    // records, the checkerboard two rows of cells.
    constexpr int kRecent = 4;
    LineDesc recent[kRecent];
    int32_t recentLine[kRecent] = {-1, -1, -1, -1};
    int nextRecent = 0;
    for (int32_t i = 0; i < lines; ++i) {
        int32_t line = picture.top + i;
        if (picture.fieldCount == 1) {
            line = picture.top + 2 * i + picture.field;
            if (line > picture.top + picture.height - 1) line = picture.top + picture.height - 1;
        }
        LineDesc d = Describe(picture, moving, line);
        uint8_t *out[3] = {nullptr, nullptr, nullptr};
        for (int k = 0; k < count; ++k)
            out[k] = planes[k].bytes + size_t(i) * planes[k].stride;
        int32_t same = -1;
        for (int r = 0; r < kRecent && same < 0; ++r)
            if (recentLine[r] >= 0 && SameLine(d, recent[r])) same = recentLine[r];
        if (same >= 0) {
            for (int k = 0; k < count; ++k)
                memcpy(out[k], planes[k].bytes + size_t(same) * planes[k].stride, lineBytes[k]);
            continue;
        }
        recent[nextRecent] = d;
        recentLine[nextRecent] = i;
        nextRecent = (nextRecent + 1) % kRecent;
        SceneLine(picture, moving, d, xa, xb, y + offset, u + offset, v + offset);
        if (offset == 1) {
            y[0] = y[1];
            u[0] = u[1];
            v[0] = v[1];
        }
        if (picture.left + n == w) {
            y[n + 1] = y[n];
            u[n + 1] = u[n];
            v[n + 1] = v[n];
        }
        ApplyControls(controls, pixelType != ZTV_PIXEL_GRAY8, y, u, v, n);
        ConvertLine(pixelType, y + 1, u + 1, v + 1, n, out);
    }
    return true;
}

bool DecodeStamp(const uint8_t *luma, size_t stride, int32_t width, int32_t lines,
                 uint32_t *frameNumber, int32_t *field) {
    if (luma == nullptr || width < kStampCells || width > kMaxSize || lines < 2 ||
        lines > kMaxSize || stride < size_t(width))
        return false;
    int32_t stampLines = lines / 16 > 2 ? lines / 16 : 2;
    const uint8_t *row = luma + size_t(stampLines / 2) * stride;
    uint8_t cells[kStampCells];
    for (int32_t k = 0; k < kStampCells; ++k) {
        int32_t a = StampCellStart(k, width), b = StampCellStart(k + 1, width);
        int value = row[(a + b - 1) / 2];
        if (value < 64)
            cells[k] = 0;
        else if (value > 191)
            cells[k] = 1;
        else
            return false;
    }
    uint32_t number = 0;
    for (int b = 0; b < 32; ++b)
        number = (number << 1) | cells[2 + b];
    uint8_t expected[kStampCells];
    StampCells(number, cells[34], expected);
    if (memcmp(cells, expected, sizeof cells) != 0) return false;
    if (frameNumber) *frameNumber = number;
    if (field) *field = cells[34];
    return true;
}

} // namespace ztv::render
