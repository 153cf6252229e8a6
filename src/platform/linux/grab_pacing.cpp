#include "platform/linux/grab_pacing.hpp"

#include <algorithm>

#include "clock/clock.hpp"

namespace brenvik::platform::x11 {

namespace {

int64_t due(const TickClock& t, int64_t i) {
    return t.start + i * TICKS_PER_SECOND / t.fps;
}

}  // namespace

GrabPlan plan_grab(const TickClock& ticks, int64_t served, int64_t now, int64_t lead,
                   int64_t earliest) {
    // The first tick due after `now`, from an estimate that the rounding of the due times can
    // put one off.
    const int64_t elapsed = now - ticks.start;
    int64_t tick = elapsed < 0 ? 0 : elapsed * ticks.fps / TICKS_PER_SECOND;
    while (due(ticks, tick) <= now) ++tick;
    while (tick > 0 && due(ticks, tick - 1) > now) --tick;
    tick = std::max(tick, served + 1);
    return {tick, std::max(due(ticks, tick) - lead, earliest)};
}

void GrabLead::record(int64_t took) {
    took_[next_] = std::max<int64_t>(took, 0);
    next_ = (next_ + 1) % WINDOW;
    const int64_t slowest = *std::max_element(took_.begin(), took_.end());
    // Half as much again and two milliseconds of room for what the window has not seen.
    const int64_t wanted = std::min(slowest + slowest / 2 + 20'000, most_);
    // A quarter of a millisecond a grab: a step of the sampled picture stays within a frame.
    lead_ = wanted >= lead_ ? wanted : std::max(wanted, lead_ - 2'500);
}

}  // namespace brenvik::platform::x11
