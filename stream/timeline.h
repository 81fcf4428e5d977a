// Lost captures, counted from the times at which the stream queued frames
// and saw them pending and finished.
#pragma once

#include <stdint.h>

namespace ztvs {

// The estimated timeline of the board's captures, from which lost captures
// are counted. The board captures the queued frames back to back, each
// starting when the one before it ends or when it was queued, whichever is
// later; a capture ends a period after it starts, unless the board was seen
// still busy with it later than that. A capture seen finished within a field
// and a half of being seen pending, as a wait in WaitVB sees it, ended when
// it was seen. Time the board spent with nothing
// queued counts as lost captures; frames the ring kept while the consumer
// was away do not, nor does a late look at a finished frame.
struct Timeline {
    uint64_t periodNs = 0;     // time of one capture
    uint64_t fieldNs = 0;      // time of one field
    uint64_t lastFinishNs = 0; // estimated end of the previous capture
    bool started = false;
};

// Captures lost before a capture whose grab was queued at `queuedNs`, last
// seen pending at `pendingNs` (0: never) and seen finished at `seenNs`; moves
// the timeline on to its end.
uint32_t LostBefore(Timeline &timeline, uint64_t queuedNs, uint64_t pendingNs, uint64_t seenNs);

} // namespace ztvs
