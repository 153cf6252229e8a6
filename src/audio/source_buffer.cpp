/*
 * Keeps a source's samples as a queue tied to frame positions: append adds at the back, mix_into
 * takes blocks off the front. The start position advances even when samples run out, and the next
 * packet is measured against it.
 */
#include "audio/source_buffer.hpp"

#include <algorithm>

#include "base/panic.hpp"
#include "clock/clock.hpp"

namespace brenvik::audio {

int64_t frame_position(int64_t timestamp, int64_t origin) {
    // Multiplies before dividing, which keeps fractions of a second: 10,000 ticks give 48 frames.
    return (timestamp - origin) * FRAMES_PER_SECOND / TICKS_PER_SECOND;
}

void SourceBuffer::append(int64_t position, std::span<const float> values) {
    if (values.size() % 2 != 0) panic("audio packet with an odd number of values");
    std::lock_guard guard(lock_);
    const auto length = static_cast<int64_t>(samples_.size());
    const int64_t end = start_ + length / 2;
    // Positive for a hole before the packet, negative for an overlap.
    const int64_t gap = position - end;

    if (!appended_) {
        appended_ = true;
        start_ = position;
        samples_.insert(samples_.end(), values.begin(), values.end());
    } else if (gap > TOLERANCE_FRAMES) {
        // An empty queue needs no silence, as its start can simply move to the packet.
        if (length > 0 && gap <= MAX_GAP_FRAMES) {
            samples_.insert(samples_.end(), static_cast<size_t>(2 * gap), 0.0f);
        } else {
            samples_.clear();
            start_ = position;
        }
        samples_.insert(samples_.end(), values.begin(), values.end());
    } else if (gap < -TOLERANCE_FRAMES) {
        // Two values per frame: an overlap of 2400 frames skips 4800 values. A packet lying wholly
        // in the past adds nothing.
        const auto skip = static_cast<size_t>(std::min<int64_t>(-2 * gap, values.size()));
        samples_.insert(samples_.end(), values.begin() + skip, values.end());
    } else {
        samples_.insert(samples_.end(), values.begin(), values.end());
    }

    if (samples_.size() > MAX_VALUES) {
        const size_t excess = samples_.size() - MAX_VALUES;
        samples_.erase(samples_.begin(), samples_.begin() + static_cast<ptrdiff_t>(excess));
        // Half the excess, since start_ counts frames; even sizes keep left and right paired.
        start_ += static_cast<int64_t>(excess / 2);
    }
}

void SourceBuffer::mix_into(int64_t block_position, std::span<float> block) {
    const auto frames = static_cast<int64_t>(block.size() / 2);
    std::lock_guard guard(lock_);
    if (start_ < block_position) {
        const auto late =
            static_cast<size_t>(std::min<int64_t>(2 * (block_position - start_), samples_.size()));
        samples_.erase(samples_.begin(), samples_.begin() + static_cast<ptrdiff_t>(late));
        start_ = block_position;
    }
    if (start_ < block_position + frames) {
        // Not negative after the step above. A source starting 100 frames into the block leaves
        // its first 200 values untouched.
        const auto offset = static_cast<size_t>(2 * (start_ - block_position));
        const size_t count = std::min(samples_.size(), block.size() - offset);
        auto it = samples_.begin();
        for (size_t i = 0; i < count; ++i, ++it)
            block[offset + i] = *it * gain_ + block[offset + i];
        samples_.erase(samples_.begin(), it);
        // Moves to the block's end even if the queue ran short, because that stretch has already
        // been mixed.
        start_ = block_position + frames;
    }
}

int64_t SourceBuffer::start() const {
    std::lock_guard guard(lock_);
    return start_;
}

size_t SourceBuffer::size() const {
    std::lock_guard guard(lock_);
    return samples_.size();
}

std::deque<float> SourceBuffer::samples() const {
    std::lock_guard guard(lock_);
    return samples_;
}

}  // namespace brenvik::audio
