// Strobes and trigger timing. Periods and double-strobe times are counts of
// the strobe tick: the single-precision value nearest 0.000064, widened.
#include "channel/counts.h"
#include "channel/senders.h"
#include "ztv2_nt.h"

namespace {

// The literal is rounded to float first and then widened, so every conversion divides and
// multiplies by the float's exact value rather than by the double nearest 0.000064.
constexpr double kTick = static_cast<double>(0.000064f); // 8796093 x 2^-37
// Pins that exact value, so a build whose float rounding differs fails here instead of quietly
// changing every tick count.
static_assert(kTick == 8796093.0 / 137438953472.0, "strobe tick");

// Converts seconds to ticks by passing the quotient through TruncateToCount and then LimitCount
// with bounds 1 and 65535; a period of 0.001 s gives a quotient of about 15.6 before those steps.
int32_t TicksFor(float time) { return LimitCount(TruncateToCount(time / kTick), 1, 65535); }
// The product is formed in double and narrowed once, so the setters report the time that the sent
// count stands for, about 0.00096 s for 15 ticks.
float TimeOf(int32_t ticks) { return static_cast<float>(ticks * kTick); }
// Any negative reply means failure and becomes -1.0f; 0 and above are tick counts.
float TimeOrFailure(int32_t reply) { return reply < 0 ? -1.0f : TimeOf(reply); }

} // namespace

int16_t ZTV_CALL FireStrobe(GrabberRecord *grabber, int32_t value) {
    return Reply16(Command(kFireStrobe, ArgAddress(grabber), Arg32(value)));
}

int16_t ZTV_CALL SyncStrobe(GrabberRecord *grabber, int16_t a, int16_t b, int16_t c) {
    return Reply16(Command(kSyncStrobe, ArgAddress(grabber), Arg16(a), Arg16(b), Arg16(c)));
}

int16_t ZTV_CALL TriggerStrobe(GrabberRecord *grabber, int16_t value16, int32_t value32) {
    return Reply16(Command(kTriggerStrobe, ArgAddress(grabber), Arg16(value16), Arg32(value32)));
}

int16_t ZTV_CALL SetHoldoffStart(GrabberRecord *grabber, int16_t selector, int16_t value) {
    return Reply16(Command(kSetHoldoffStart, ArgAddress(grabber), Arg16(selector), Arg16(value)));
}

int16_t ZTV_CALL GetHoldoffStart(GrabberRecord *grabber, int16_t selector) {
    return Reply16(Command(kGetHoldoffStart, ArgAddress(grabber), Arg16(selector)));
}

int16_t ZTV_CALL SetHoldoffWidth(GrabberRecord *grabber, int16_t selector, int16_t value) {
    return Reply16(Command(kSetHoldoffWidth, ArgAddress(grabber), Arg16(selector), Arg16(value)));
}

int16_t ZTV_CALL GetHoldoffWidth(GrabberRecord *grabber, int16_t selector) {
    return Reply16(Command(kGetHoldoffWidth, ArgAddress(grabber), Arg16(selector)));
}

// Arg32 takes a signed word, so the mask is cast; a high bit such as 0x80000000 travels as a
// negative value.
int16_t ZTV_CALL SetHoldoffMask(GrabberRecord *grabber, uint32_t mask) {
    return Reply16(
        Command(kSetHoldoffMask, ArgAddress(grabber), Arg32(static_cast<int32_t>(mask))));
}

uint32_t ZTV_CALL GetHoldoffMask(GrabberRecord *grabber) {
    return ReplyU32(Command(kGetHoldoffMask, ArgAddress(grabber)));
}

int16_t ZTV_CALL SetDecisionPoint(GrabberRecord *grabber, int16_t selector, int16_t value) {
    return Reply16(Command(kSetDecisionPoint, ArgAddress(grabber), Arg16(selector), Arg16(value)));
}

int16_t ZTV_CALL GetDecisionPoint(GrabberRecord *grabber, int16_t selector) {
    return Reply16(Command(kGetDecisionPoint, ArgAddress(grabber), Arg16(selector)));
}

int16_t ZTV_CALL SetDebounce(GrabberRecord *grabber, int16_t selector, int16_t value) {
    return Reply16(Command(kSetDebounce, ArgAddress(grabber), Arg16(selector), Arg16(value)));
}

int16_t ZTV_CALL GetDebounce(GrabberRecord *grabber, int16_t selector) {
    return Reply16(Command(kGetDebounce, ArgAddress(grabber), Arg16(selector)));
}

float ZTV_CALL SetStrobePeriod(GrabberRecord *grabber, int16_t selector, float period) {
    const int32_t ticks = TicksFor(period);
    // Returns the time of the ticks actually sent, which can differ from the request by the
    // rounding and limits in TicksFor, or -1.0f when the sender answers 0.
    return SendSetStrobePeriod(grabber, selector, ticks) != 0 ? TimeOf(ticks) : -1.0f;
}

// As the period, except that a strictly negative time sends 0 ticks.
float ZTV_CALL SetDoubleStrobe(GrabberRecord *grabber, int16_t selector, float time) {
    // Only a negative time skips TicksFor; 0.0f is not negative, so it still meets LimitCount's
    // lower bound of 1.
    const int32_t ticks = time < 0.0f ? 0 : TicksFor(time);
    return SendSetDoubleStrobe(grabber, selector, ticks) != 0 ? TimeOf(ticks) : -1.0f;
}

float ZTV_CALL GetStrobePeriod(GrabberRecord *grabber, int16_t selector) {
    return TimeOrFailure(SendGetStrobePeriod(grabber, selector));
}

float ZTV_CALL GetDoubleStrobe(GrabberRecord *grabber, int16_t selector) {
    return TimeOrFailure(SendGetDoubleStrobe(grabber, selector));
}
