#include "audio/mic_processor.hpp"

namespace brenvik::audio {

namespace {

// Voice-probability thresholds of the gated levels; low has no gate.
std::optional<float> gate_threshold(NoiseReduction level) {
    switch (level) {
        case NoiseReduction::Medium:
            return 0.5f;
        case NoiseReduction::High:
            return 0.8f;
        case NoiseReduction::Max:
            return 0.95f;
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<MicProcessor> MicProcessor::create(NoiseReduction level) {
    if (level == NoiseReduction::Off) {
        return std::nullopt;
    }
    return create(level, denoise::make_suppressor());
}

std::optional<MicProcessor> MicProcessor::create(NoiseReduction level,
                                                 std::unique_ptr<denoise::Suppressor> denoiser) {
    if (level == NoiseReduction::Off) {
        return std::nullopt;
    }
    auto threshold = gate_threshold(level);
    return MicProcessor(std::move(denoiser), threshold.has_value(), threshold.value_or(0.0f));
}

MicProcessor::MicProcessor(std::unique_ptr<denoise::Suppressor> denoiser, bool gate,
                           float threshold)
    : frame_(N),
      scratch_(std::make_unique<Frame>()),
      threshold_(threshold),
      denoiser_(std::move(denoiser)) {
    // The ring doubles as the gate switch: process emits blocks directly when queue_ is null.
    if (gate) {
        queue_ = std::make_unique<std::array<Frame, QUEUE_ROOM>>();
    }
}

MicOutput MicProcessor::process(std::int64_t position, std::span<const float> stereo) {
    output_.clear();
    // Steps back over everything still held inside: the partial block, the suppressor's one-block
    // lag and the queued blocks. With 100 frames pending and two blocks queued, output starts at
    // position - 100 - 480 - 960.
    std::int64_t out_position = position - static_cast<std::int64_t>(frame_count_) -
                                static_cast<std::int64_t>(N) -
                                static_cast<std::int64_t>(queue_count_ * N);
    const std::size_t frames = stereo.size() / 2;
    for (std::size_t i = 0; i < frames; ++i) {
        // The mean of both channels times 32768, the scale the suppressor works at; emit divides
        // it out again.
        frame_[frame_count_++] = (stereo[2 * i] + stereo[2 * i + 1]) * 16384.0f;
        if (frame_count_ < N) {
            continue;
        }
        frame_count_ = 0;
        const float p = denoiser_->process(std::span<const float, N>(frame_.data(), N), *scratch_);
        if (!primed_) {
            primed_ = true;
            // The suppressor's first output belongs to no input and is dropped, so the output
            // position moves on by that block.
            out_position += static_cast<std::int64_t>(N);
            continue;
        }
        if (!queue_) {
            emit(*scratch_);
            continue;
        }
        // A NaN probability fails this comparison and never opens the gate.
        if (p >= threshold_) {
            // Set before the oldest block is ramped, so voice in block 10 opens the gate from
            // block 7. Without further voice, block 29 is the last one passed and block 30 fades
            // out.
            hold_ = HOLD_FRAMES;
        }
        (*queue_)[(queue_head_ + queue_count_) % QUEUE_ROOM] = *scratch_;
        ++queue_count_;
        if (queue_count_ == QUEUE_ROOM) {
            Frame& oldest = (*queue_)[queue_head_];
            queue_head_ = (queue_head_ + 1) % QUEUE_ROOM;
            --queue_count_;
            ramp(oldest);
            emit(oldest);
        }
    }
    return MicOutput{out_position, output_};
}

void MicProcessor::ramp(Frame& frame) {
    const float target = hold_ > 0 ? 1.0f : 0.0f;
    if (hold_ > 0) {
        --hold_;
    }
    const float step = (target - gate_gain_) / static_cast<float>(N);
    float g = gate_gain_;
    for (float& v : frame) {
        g += step;
        v *= g;
    }
    // Stores the exact target, so rounding in the summed steps does not carry into the next block.
    gate_gain_ = target;
}

void MicProcessor::emit(const Frame& frame) {
    constexpr float scale = 1.0f / 32768.0f;
    for (float v : frame) {
        const float s = v * scale;
        output_.push_back(s);
        output_.push_back(s);
    }
}

}  // namespace brenvik::audio
