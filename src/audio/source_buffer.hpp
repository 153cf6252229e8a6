#pragma once
// One source's timeline: interleaved stereo 48 kHz floats and the frame position where they
// start, counted from the recording's audio origin. The capture thread places packets on it by
// their capture time; the mix thread consumes it block by block. Both sides work on positions,
// so a source that starts late, stalls or restarts stays aligned with the others.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>

namespace brenvik::audio {

inline constexpr int64_t FRAMES_PER_SECOND = 48'000;

// The frame position of a clock_now timestamp: (t - origin) * 48000 / 10^7, truncating toward
// zero.
int64_t frame_position(int64_t timestamp, int64_t origin);

class SourceBuffer {
  public:
    static constexpr size_t MAX_VALUES = 960'000;       // 10 s of stereo
    static constexpr int64_t TOLERANCE_FRAMES = 1'920;  // 40 ms either way is left alone
    static constexpr int64_t MAX_GAP_FRAMES = 479'999;  // longer gaps restart the timeline

    explicit SourceBuffer(float gain) : gain_(gain) {}

    // Places `values` (interleaved stereo, even count) with their first frame at `position`:
    // short gaps become silence, overlaps are trimmed off the packet, and the oldest values go
    // beyond 10 s. The first packet a buffer gets lands at its own position, there being no run
    // to keep it with. Takes the buffer's lock for the one call.
    void append(int64_t position, std::span<const float> values);

    // Adds this source's frames of [block_position, block_position + frames) times its gain into
    // `block` (2 x frames values) and consumes them; frames before the block are dropped. Takes
    // the buffer's lock for the one call.
    void mix_into(int64_t block_position, std::span<float> block);

    float gain() const { return gain_; }

    // Snapshots for tests and diagnostics, each under the lock.
    int64_t start() const;
    size_t size() const;
    std::deque<float> samples() const;

  private:
    const float gain_;  // immutable

    mutable std::mutex lock_;
    // Protected by lock_. The queued frames cover [start_, start_ + samples_.size() / 2).
    std::deque<float> samples_;
    int64_t start_ = 0;
    bool appended_ = false;  // whether any packet has been placed yet
};

// The mix thread's step for one source and one block; see SourceBuffer::mix_into.
inline void mix_source_into(SourceBuffer& buffer, int64_t block_position, std::span<float> block) {
    buffer.mix_into(block_position, block);
}

}  // namespace brenvik::audio
