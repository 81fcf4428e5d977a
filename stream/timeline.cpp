/*
 * Estimates when each capture ended from when its grab was queued, last seen pending and seen
 * finished. It counts the capture periods that passed unused since the previous end, and moves the
 * shared timeline on to the new end.
 */
#include "timeline.h"

namespace ztvs {

uint32_t LostBefore(Timeline &timeline, uint64_t queuedNs, uint64_t pendingNs, uint64_t seenNs) {
    const uint64_t period = timeline.periodNs;
    const uint64_t start = queuedNs > timeline.lastFinishNs ? queuedNs : timeline.lastFinishNs;
    uint64_t finish = seenNs;
    if (pendingNs == 0 || seenNs - pendingNs > timeline.fieldNs * 3 / 2) {
        finish = start + period;
        if (finish < pendingNs) finish = pendingNs;
        if (finish > seenNs) finish = seenNs;
    }
    uint32_t lost = 0;
    if (timeline.started && finish > timeline.lastFinishNs) {
        const uint64_t gap = finish - timeline.lastFinishNs;
        if (2 * gap > 3 * period) {
            // A gap must exceed one and a half periods to count. With a 40 ms period, a 100 ms gap
            // gives (100+20)/40 − 1 = 2 lost.
            const uint64_t captures = (gap + period / 2) / period - 1;
            lost = captures > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(captures);
        }
    }
    timeline.started = true;
    if (finish > timeline.lastFinishNs) timeline.lastFinishNs = finish;
    return lost;
}

} // namespace ztvs
