#pragma once
// When the X11 capture grabs once it knows the ticks at which its owner takes the newest picture:
// each grab is timed to end just before a tick, so that every tick finds a picture of the same
// age and a moving picture is sampled at even steps.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace brenvik::platform::x11 {

struct TickClock {
    int64_t start = 0;  // tick i is due at start + ⌊i × 10^7 / fps⌋ (100-ns units)
    uint32_t fps = 0;   // at least 1
};

struct GrabPlan {
    int64_t tick = 0;  // the tick the grab serves
    int64_t at = 0;    // when it begins; at or before `now` means at once
};

// The grab for the first tick after `served` that is still ahead at `now`, begun `lead` before
// it is due, yet not before `earliest` (the minimum update interval after the grab before).
GrabPlan plan_grab(const TickClock& ticks, int64_t served, int64_t now, int64_t lead,
                   int64_t earliest);

// How long before a tick a grab has to begin: what the slowest of the recent grabs took from its
// planned start until its picture was delivered, with some room, and at most `most`. A grab that
// ends after its tick leaves that tick the picture before and the next one a double step, so the
// lead rises at once; it falls slowly, since every change of it shifts the instant at which the
// picture is sampled.
class GrabLead {
  public:
    GrabLead(int64_t initial, int64_t most) : lead_(std::min(initial, most)), most_(most) {}
    void record(int64_t took);
    int64_t lead() const { return lead_; }

  private:
    static constexpr size_t WINDOW = 64;
    std::array<int64_t, WINDOW> took_{};
    size_t next_ = 0;
    int64_t lead_;
    int64_t most_;
};

}  // namespace brenvik::platform::x11
