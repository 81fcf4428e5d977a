// Lost captures counted from the stream's sightings: times at which a grab
// was queued, last seen pending and seen finished, against a period of 100
// and a field of 50.
#include <vector>

#include "timeline.h"
#include "gtest/gtest.h"

namespace {

struct Sighting {
    uint64_t queued, pending, seen; // pending 0: never seen pending
    uint32_t lost;
};

struct Case {
    const char *what;
    std::vector<Sighting> sightings;
};

TEST(StreamTimeline, CountsTheCapturesTheBoardCouldNotMake) {
    const Case cases[] = {
        {"watched back to back",
         {{0, 60, 100, 0}, {0, 160, 200, 0}, {0, 250, 300, 0}, {0, 360, 400, 0}}},
        {"the first frame counts nothing, however late", {{0, 0, 5000, 0}}},
        // The ring kept finished frames while the consumer was away: a late
        // look at them counts nothing.
        {"late looks at kept frames",
         {{0, 60, 100, 0}, {0, 0, 1000, 0}, {0, 0, 1000, 0}, {0, 0, 1000, 0}}},
        // The consumer held every frame: the board had nothing queued from
        // 200 to 550, so the slots at 200, 300, 400 and 500 went by.
        {"ring ran dry",
         {{0, 60, 100, 0}, {0, 160, 200, 0}, {550, 620, 650, 4}, {560, 700, 750, 0}}},
        // Watched, the board finished a period late, then two: it skipped
        // one capture, then two.
        {"board skipped captures",
         {{0, 60, 100, 0}, {0, 260, 300, 1}, {0, 560, 600, 2}, {0, 650, 700, 0}}},
        // Seen pending, then the stream was not scheduled for a while: the
        // end is not known better than the board's own pace, so nothing is
        // counted for it; the next capture, watched, shows what the board
        // skipped in the meantime.
        {"stream descheduled", {{0, 60, 100, 0}, {0, 150, 480, 0}, {0, 540, 580, 3}}},
        // Half a period late is still the next capture.
        {"within one and a half periods", {{0, 60, 100, 0}, {0, 200, 250, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ztvs::Timeline t;
        t.periodNs = 100;
        t.fieldNs = 50;
        for (size_t i = 0; i < c.sightings.size(); ++i) {
            const Sighting &s = c.sightings[i];
            EXPECT_EQ(ztvs::LostBefore(t, s.queued, s.pending, s.seen), s.lost) << "sighting " << i;
        }
    }
}

} // namespace
