#pragma once
// The capture times of a sound stream's frames as one continuous clock. A device's frames follow
// each other at its rate, while each latency reading of the server carries the jitter of its
// steps (a whole graph period of 2048 frames, 43 ms, under PipeWire), and a reading never comes
// too early: the server may know a frame later than it was captured, never sooner. So an earlier
// reading is taken at once, a later one moves the clock by a small share of the difference (the
// device's rate may differ a little from the system clock's). One reading later by more than
// 100 ms is a thread or a server held up for a moment; when five in a row are, frames were lost
// and the clock starts over by the least of their differences.

#include <algorithm>
#include <cstdint>
#include <optional>

namespace brenvik::platform {

class StreamClock {
  public:
    static constexpr int64_t RESYNC_TICKS = 1'000'000;  // 100 ms
    static constexpr int RESYNC_READINGS = 5;
    static constexpr int64_t SHARE = 64;

    // `reading`: the capture time of the packet's first frame that the server's latency gives,
    // absent when it could not be had. Returns the packet's capture time on the clock, absent
    // before any reading; the packet's frames then count on.
    std::optional<int64_t> place(std::optional<int64_t> reading, uint64_t frames) {
        const auto offset = static_cast<int64_t>(frames_ * 10'000'000 / 48'000);
        if (reading) {
            const int64_t difference = *reading - (base_ + offset);
            if (!started_ || difference < 0) {
                base_ += difference;
                started_ = true;
                late_readings_ = 0;
            } else if (difference > RESYNC_TICKS) {
                least_late_ = late_readings_ == 0 ? difference : std::min(least_late_, difference);
                if (++late_readings_ == RESYNC_READINGS) {
                    base_ += least_late_;
                    late_readings_ = 0;
                }
            } else {
                base_ += difference / SHARE;
                late_readings_ = 0;
            }
        }
        frames_ += frames;
        if (!started_) return std::nullopt;
        return base_ + offset;
    }

  private:
    bool started_ = false;
    int64_t base_ = 0;        // the capture time of the stream's first frame
    uint64_t frames_ = 0;     // frames placed so far
    int late_readings_ = 0;   // readings in a row later than RESYNC_TICKS
    int64_t least_late_ = 0;  // the least difference among them
};

}  // namespace brenvik::platform
