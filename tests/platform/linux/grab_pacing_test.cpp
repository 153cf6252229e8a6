// The timing of the X11 capture's grabs to the ticks of its owner.

#include "platform/linux/grab_pacing.hpp"

#include <gtest/gtest.h>

namespace brenvik::platform::x11 {
namespace {

TEST(GrabPacing, PlansTheNextTickLessTheLead) {
    // 60 fps from 1,000: tick i is due at 1,000 + ⌊i × 166,666.67⌋; no grab before.
    const TickClock ticks{1'000, 60};
    constexpr int64_t NONE = -1'000'000'000;
    struct Case {
        const char* what;
        int64_t served, now, lead, earliest;
        int64_t tick, at;
    };
    const Case cases[] = {
        {"between ticks 0 and 1", -1, 51'000, 20'000, NONE, 1, 167'666 - 20'000},
        {"at a due time, the tick after it", -1, 167'666, 20'000, NONE, 2, 334'333 - 20'000},
        {"a tick is grabbed for once", 1, 51'000, 20'000, NONE, 2, 334'333 - 20'000},
        {"inside the lead: at once (before now)", -1, 160'000, 20'000, NONE, 1, 147'666},
        {"not before the minimum interval", -1, 51'000, 20'000, 150'000, 1, 150'000},
        {"before the start, tick 0", -1, -500'000, 20'000, NONE, 0, 1'000 - 20'000},
        {"long after the start", -1, 1'000 + 3'600 * 10'000'000LL + 5, 20'000, NONE, 3'600 * 60 + 1,
         1'000 + 3'600 * 10'000'000LL + 166'666 - 20'000},
    };
    for (const Case& c : cases) {
        const GrabPlan plan = plan_grab(ticks, c.served, c.now, c.lead, c.earliest);
        EXPECT_EQ(plan.tick, c.tick) << c.what;
        EXPECT_EQ(plan.at, c.at) << c.what;
    }
}

TEST(GrabPacing, TickRoundingNeverPlansAPastTick) {
    // At 3 fps the due times are rounded down, 3,333,333 and 6,666,666 after the start.
    const TickClock ticks{0, 3};
    EXPECT_EQ(plan_grab(ticks, -1, 3'333'332, 0, -1).tick, 1);
    EXPECT_EQ(plan_grab(ticks, -1, 3'333'333, 0, -1).tick, 2);
    EXPECT_EQ(plan_grab(ticks, -1, 6'666'665, 0, -1).tick, 2);
    EXPECT_EQ(plan_grab(ticks, -1, 6'666'666, 0, -1).tick, 3);
}

TEST(GrabPacing, LeadRisesAtOnceFallsSlowlyAndStaysBelowItsLimit) {
    GrabLead lead(37'500, 100'000);
    EXPECT_EQ(lead.lead(), 37'500);  // nothing measured yet
    for (int i = 0; i < 64; ++i) lead.record(i % 2 ? 20'000 : 16'000);
    // 20,000 and half of it, and two milliseconds.
    EXPECT_EQ(lead.lead(), 50'000);
    lead.record(40'000);  // one slow grab: the next ones start early enough for it
    EXPECT_EQ(lead.lead(), 80'000);
    lead.record(400'000);  // a stall: no more than the limit
    EXPECT_EQ(lead.lead(), 100'000);
    // The stall leaves the window with the 64th grab after it; from then on the lead falls a
    // quarter of a millisecond a grab, down to what the grabs take.
    for (int i = 0; i < 63; ++i) lead.record(20'000);
    EXPECT_EQ(lead.lead(), 100'000);
    lead.record(20'000);
    EXPECT_EQ(lead.lead(), 97'500);
    for (int i = 0; i < 10; ++i) lead.record(20'000);
    EXPECT_EQ(lead.lead(), 72'500);
    for (int i = 0; i < 64; ++i) lead.record(20'000);
    EXPECT_EQ(lead.lead(), 50'000);
}

}  // namespace
}  // namespace brenvik::platform::x11
