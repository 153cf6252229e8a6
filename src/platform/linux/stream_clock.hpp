#pragma once
// The capture times of a sound stream's frames as one continuous clock. A device's frames follow
// each other at its rate, while each latency reading of the server carries the jitter of its
// steps (a whole graph period of 2048 frames, 43 ms, under PipeWire), and a reading never comes
// too early: the server may know a frame later than it was captured, never sooner. So an earlier
// reading is taken at once, a later one moves the clock by a small share of the difference (the
// device's rate may differ a little from the system clock's), and a difference beyond 100 ms
// means frames were lost or the server stalled: the clock starts over there.

#include <cstdint>
#include <optional>

namespace brenvik::platform {

class StreamClock {
  public:
    static constexpr int64_t RESYNC_TICKS = 1'000'000;  // 100 ms
    static constexpr int64_t SHARE = 64;

    // `reading`: the capture time of the packet's first frame that the server's latency gives,
    // absent when it could not be had. Returns the packet's capture time on the clock, absent
    // before any reading; the packet's frames then count on.
    std::optional<int64_t> place(std::optional<int64_t> reading, uint64_t frames) {
        const auto offset = static_cast<int64_t>(frames_ * 10'000'000 / 48'000);
        if (reading) {
            const int64_t difference = *reading - (base_ + offset);
            if (!started_ || difference < 0 || difference > RESYNC_TICKS) {
                base_ += difference;
                started_ = true;
            } else {
                base_ += difference / SHARE;
            }
        }
        frames_ += frames;
        if (!started_) return std::nullopt;
        return base_ + offset;
    }

  private:
    bool started_ = false;
    int64_t base_ = 0;     // the capture time of the stream's first frame
    uint64_t frames_ = 0;  // frames placed so far
};

}  // namespace brenvik::platform
