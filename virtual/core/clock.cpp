// The field clock of each board: fields at the video rate in real time, one
// field per WaitVB in stepped time, and what happens at the start of a field.
#include "machine.h"

namespace ztv::board {

namespace {

constexpr int64_t kBlankPercent = 8; // vertical blank: the first 8 % of a field

// Field rate as a fraction: NTSC 60000/1001, PAL 50/1.
int64_t RateNumerator(int16_t standard) { return standard == ZTV_VIDEO_PAL ? 50 : 60000; }
int64_t RateDenominator(int16_t standard) { return standard == ZTV_VIDEO_PAL ? 1 : 1001; }

uint64_t FieldAt(const Board &b, int64_t now) {
    if (now <= b.epoch) return b.epochField;
    return b.epochField + NanosecondsToFields(b.standard, now - b.epoch);
}

int64_t Now(const Machine &m) { return m.host.now(m.host.context); }

void FireStrobe(Machine &m, Board &b, int16_t selector, const char *name) {
    if (!Tracing(m)) return;
    trace::Clear(m.line);
    trace::Append(m.line, "%8llu  board %d  strobe %d fired (%s)", (unsigned long long)b.field,
                  b.index, selector, name);
    Emit(m);
}

bool Busy(const Board &b) {
    if (b.queueLength > 0 || b.continuous) return true;
    for (int s = 0; s < kSelectors; ++s)
        if (b.syncArmed[s] || b.triggerArmed[s]) return true;
    return false;
}

} // namespace

int64_t FieldsToNanoseconds(int16_t standard, uint64_t fields) {
    // n fields take d seconds; whole periods of n fields first, so that no
    // product grows past the period times n.
    const uint64_t n = uint64_t(RateNumerator(standard));
    const uint64_t period = uint64_t(RateDenominator(standard)) * 1000000000u;
    const uint64_t rest = fields % n * period;
    return int64_t(fields / n * period + (rest + n - 1) / n);
}

uint64_t NanosecondsToFields(int16_t standard, int64_t ns) {
    if (ns <= 0) return 0;
    const uint64_t n = uint64_t(RateNumerator(standard));
    const uint64_t period = uint64_t(RateDenominator(standard)) * 1000000000u;
    return uint64_t(ns) / period * n + uint64_t(ns) % period * n / period;
}

int64_t FieldStart(const Board &b, uint64_t field) {
    return b.epoch + FieldsToNanoseconds(b.standard, field - b.epochField);
}

bool AtBlank(const Machine &m, const Board &b) {
    if (m.settings.time == ZTV_BOARD_TIME_STEPPED) return true;
    const int64_t start = FieldStart(b, b.field);
    const int64_t next = FieldStart(b, b.field + 1);
    return (Now(m) - start) * 100 < (next - start) * kBlankPercent;
}

void RestartClock(const Machine &m, Board &b) {
    b.epoch = Now(m);
    b.epochField = b.field;
}

uint64_t CaptureStart(const Board &b, uint64_t field, bool atBlank) {
    uint64_t s = atBlank ? field : field + 1;
    if (b.fieldCount == 2 && (s & 1)) ++s;
    return s;
}

// A fixed pseudo-random sequence decides which fields are lost.
bool FieldDropped(const Machine &m, const Board &b, uint64_t field) {
    if (m.settings.dropPercent <= 0) return false;
    uint64_t x = field * 0x9E3779B97F4A7C15ull + uint64_t(b.index + 1) * 0xBF58476D1CE4E5B9ull;
    x ^= x >> 31;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 29;
    return int(x % 100) < m.settings.dropPercent;
}

void NextField(Machine &m, Board &b) {
    ++b.field;
    if (b.continuous && b.field >= b.continuousStart + uint64_t(b.fieldCount)) {
        bool lost = false;
        for (uint64_t f = b.continuousStart; f < b.field; ++f)
            lost = lost || FieldDropped(m, b, f);
        bool failed = false;
        if (lost)
            b.errors |= ZTV_ERROR_DROPPED;
        else
            failed = Deliver(m, b, b.continuousFrame, b.continuousStart) != ZTV_FINISHED_DONE;
        b.continuousStart = CaptureStart(b, b.field, true);
        // A frame that can no longer be written ends continuous grabbing.
        if (failed) {
            b.stopAfterCapture = true;
            TraceEvent(m, b, "continuous capture not delivered; stopped at field", 0,
                       (long long)b.field);
        }
        if (!lost && b.continuousLeft > 0 && --b.continuousLeft == 0) b.stopAfterCapture = true;
        if (b.stopAfterCapture) StopContinuous(b);
    }
    for (int s = 0; s < kSelectors; ++s) {
        if (b.syncArmed[s] && b.field >= b.syncField[s]) {
            b.syncArmed[s] = false;
            FireStrobe(m, b, int16_t(s), "SyncStrobe");
        }
        if (b.triggerArmed[s] && (Inputs(b) & b.triggerMask[s])) {
            b.triggerArmed[s] = false;
            FireStrobe(m, b, int16_t(s), "TriggerStrobe");
        }
    }
    ServeQueue(m, b, true);
}

void CatchUp(Machine &m, Board &b) {
    if (m.settings.time != ZTV_BOARD_TIME_REAL) return;
    const uint64_t target = FieldAt(b, Now(m));
    // Far behind with only continuous grabbing to do: the captures nobody
    // could have seen are skipped.
    if (b.continuous && b.queueLength == 0 && target > b.field + 8) {
        b.field = target - 4;
        b.continuousStart = CaptureStart(b, b.field, true);
    }
    while (b.field < target) {
        if (!Busy(b)) {
            b.field = target;
            break;
        }
        NextField(m, b);
    }
}

} // namespace ztv::board
