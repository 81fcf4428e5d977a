// Waiting for a queued request of the board, with a deadline: the one wait
// behind the streams and ZtvWaitRequest.
#include "ring.h"

namespace ztvs {

ZtvStreamResult WaitRequest(GrabberRecord *g, RequestHandle request, const WaitPlan &plan,
                            int16_t *answer, uint64_t *pendingNs, char *message, size_t size) {
    *pendingNs = 0;
    for (;;) {
        const uint64_t asked = NowNs();
        const int16_t r = IsFinished(g, request);
        *answer = r;
        if (r > 0 || (r < 0 && plan.anyEnd)) return ZTVS_OK;
        if (r == ZTV_FINISHED_DISCARDED) {
            Format(message, size, "the board discarded the request (request 0x%08X)",
                   unsigned(request));
            return ZTVS_ERROR_DISCARDED;
        }
        if (r < 0) {
            Format(message, size,
                   "the board did not carry out the request (IsFinished answered %d)", int(r));
            return ZTVS_ERROR_CAPTURE;
        }
        *pendingNs = asked;
        if (plan.cancelled != nullptr && plan.cancelled->load(std::memory_order_acquire)) {
            Format(message, size, "cancelled");
            return ZTVS_ERROR_CANCELLED;
        }
        if (asked >= plan.deadlineNs) {
            Format(message, size, "no answer from the board within %u ms (request 0x%08X)",
                   unsigned(plan.timeoutMs), unsigned(request));
            return ZTVS_ERROR_TIMEOUT;
        }
        // WaitVB pauses until the next field; when it answers 0 it did not
        // (refused, or its transfer failed), so the wait sleeps a field, or
        // what is left of it before the deadline.
        const uint64_t paced = NowNs();
        if (WaitVB(g) == 0) {
            const uint64_t now = NowNs();
            const uint64_t left = plan.deadlineNs > now ? plan.deadlineNs - now : 0;
            SleepNs(left < plan.fieldNs ? left : plan.fieldNs);
        } else if (NowNs() - paced < plan.fieldNs / 4) {
            // It answered without pausing: the board's fields do not follow
            // this host's clock (a board stepped by its waits), so when the
            // request was last seen pending says nothing of when it ended.
            *pendingNs = 0;
        }
    }
}

ZtvStreamResult WaitFor(ZtvStream *stream, RequestHandle request, uint64_t deadlineNs, bool anyEnd,
                        bool watchCancel, int16_t *answer, uint64_t *pendingNs, char *message,
                        size_t size) {
    WaitPlan plan;
    plan.deadlineNs = deadlineNs;
    plan.timeoutMs = stream->info.timeoutMs;
    plan.fieldNs = stream->fieldNs;
    plan.cancelled = watchCancel ? &stream->cancelled : nullptr;
    plan.anyEnd = anyEnd;
    return WaitRequest(stream->grabber, request, plan, answer, pendingNs, message, size);
}

} // namespace ztvs

using namespace ztvs;

extern "C" {

ZTVS_API ZtvStreamResult ZTV_CALL ZtvWaitRequest(GrabberRecord *grabber, RequestHandle request,
                                                 uint32_t timeoutMs, int16_t *answer, char *message,
                                                 size_t messageSize) {
    int16_t seen = 0;
    if (answer != nullptr) *answer = 0;
    Format(message, messageSize, "%s", "");
    if (grabber == nullptr) {
        Format(message, messageSize, "no grabber");
        return ZTVS_ERROR_ARGUMENT;
    }
    WaitPlan plan;
    plan.deadlineNs = NowNs() + uint64_t(timeoutMs) * 1000000u;
    plan.timeoutMs = timeoutMs;
    plan.fieldNs = kDefaultFieldNs;
    uint64_t pendingNs = 0;
    const ZtvStreamResult result =
        WaitRequest(grabber, request, plan, &seen, &pendingNs, message, messageSize);
    if (answer != nullptr) *answer = seen;
    return result;
}

} // extern "C"
