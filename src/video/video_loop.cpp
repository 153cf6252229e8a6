/*
 * Paces a recording by tick numbers: each pass works out which tick is current, waits until it is
 * due, takes the newest captured picture, converts it and hands it to the encoder with the tick
 * number as its pts. The number is derived from the clock and the common start time, so a delay
 * leaves a gap in the pts and never shifts later frames. A meter beside the loop compares coded
 * ticks with elapsed ones for the log. A lost monitor and other failures leave as different
 * variant alternatives, and the outer function clears the encoder's queue after either.
 */
#include "video/video_loop.hpp"

#include <algorithm>

#include "clock/clock.hpp"
#include "log/log.hpp"
#include "platform/pacing.hpp"

namespace brenvik::video {

namespace {

constexpr std::string_view LOG_TARGET = "brenvik::video";
constexpr int64_t WARNING_INTERVAL_SECONDS = 60;

}  // namespace

// Everything but `Closed` reads as a size change, so a further enumerator needs its own case here.
std::string_view monitor_error_text(MonitorError e) {
    return e == MonitorError::Closed ? "the monitor is no longer available"
                                     : "the size of the monitor has changed";
}

Error to_error(const VideoLoopError& e) {
    if (const auto* m = std::get_if<MonitorError>(&e))
        return Error(std::string(monitor_error_text(*m)));
    return std::get<Error>(e);
}

// Rounds up, so a tick already past is not chosen: at 60 fps, one clock tick after the start gives
// (60 + 9,999,999) / 10^7 = 1. A time before the start counts as 0.
int64_t first_frame_index(int64_t now, int64_t start, uint32_t fps) {
    return (std::max<int64_t>(now - start, 0) * fps + (TICKS_PER_SECOND - 1)) / TICKS_PER_SECOND;
}

// Computed from the start each time, so rounding does not add up: at 60 fps tick 3 is due at
// 500,000, while three steps of 166,666 would give 499,998.
int64_t frame_due_time(int64_t start, int64_t index, uint32_t fps) {
    return start + index * TICKS_PER_SECOND / fps;
}

// Rounds down, and the maximum keeps the index from going back. Tick 5 at 60 fps is due at
// 833,333, which computes to 4, so 5 stays; waking at 2,000,000 instead gives 12.
int64_t catch_up_index(int64_t index, int64_t now, int64_t start, uint32_t fps) {
    return std::max(index, (now - start) * fps / TICKS_PER_SECOND);
}

// Example at 60 fps: calls for ticks 100 to 159 with 50 coded, then one for tick 160, give 50 of
// 60. Had the loop jumped to 230, it would be 50 of 120, with the next stretch starting at 220.
std::optional<KeepUpMeter::Share> KeepUpMeter::tick(int64_t index, bool coded) {
    std::optional<Share> due;
    if (!started_) {
        started_ = true;
        stretch_start_ = index;
    } else if (index - stretch_start_ >= fps_) {
        // Every tick coded so far lies before the whole seconds that have passed.
        const int64_t ticks = (index - stretch_start_) / fps_ * fps_;
        stretch_start_ += ticks;
        // Measured in ticks, 3,600 at 60 fps. A share held back here is dropped, not saved for a
        // later warning.
        const bool quiet =
            last_warning_ && stretch_start_ - *last_warning_ < WARNING_INTERVAL_SECONDS * fps_;
        if (coded_ < ticks && !quiet) {
            due = Share{coded_, ticks};
            last_warning_ = stretch_start_;
        }
        coded_ = 0;
    }
    // Counted after the reset, because this tick already belongs to the new stretch.
    if (coded) ++coded_;
    return due;
}

void collect_packet(std::vector<ff::PacketPtr>& list, ff::PacketPtr packet) {
    list.push_back(std::move(packet));
}

namespace {

Expected<void, VideoLoopError> run_ticks(CaptureSession& capture, Converter& converter,
                                         ff::VideoEncoder& encoder, uint32_t fps, int64_t start,
                                         const StopFlag& stop, const ff::PacketSink& sink) {
    auto timer = platform::create_frame_timer();
    if (!timer) return std::unexpected(std::move(timer).error());
    capture.follow_ticks(start, fps);
    int64_t i = first_frame_index(clock_now(), start, fps);
    KeepUpMeter meter(fps);
    // Reads `i` by reference, so it must be called before `i` is advanced.
    const auto count = [&](bool coded) {
        if (auto share = meter.tick(i, coded))
            log::warn(LOG_TARGET, "video: the encoder keeps up with {} of {} frames", share->coded,
                      share->ticks);
    };
    for (;;) {
        // Looked at once per pass, before the wait: a stop that arrives during the wait still lets
        // that tick's frame through.
        if (stop.is_set()) {
            auto flushed = encoder.encode(nullptr, sink);
            if (!flushed) return std::unexpected(std::move(flushed).error());
            return {};
        }
        const int64_t due = frame_due_time(start, i, fps);
        // A failed wait costs only this tick's wait.
        if (due - clock_now() > 0) (void)(*timer)->wait_until(due);
        // The clock is read again because the wait may have ended late.
        i = catch_up_index(i, clock_now(), start, fps);

        if (capture.closed()) return std::unexpected(MonitorError::Closed);
        if (capture.resized()) return std::unexpected(MonitorError::Resized);

        std::shared_ptr<const CapturedFrame> captured = capture.latest_frame();
        // No picture yet: the tick passes without a call to the meter, so waiting for the first
        // picture does not count against the encoder.
        if (!captured) {
            ++i;
            continue;
        }
        // An encoder that has not yet taken the frames before makes this tick a late one.
        if (encoder.queue_full()) {
            count(false);
            ++i;
            continue;
        }
        auto frame = ff::alloc_hw_frame(encoder.frames());
        if (!frame) return std::unexpected(std::move(frame).error());
        if (auto converted = converter.convert(*captured->texture, **frame); !converted)
            return std::unexpected(std::move(converted).error());
        captured.reset();  // its buffer is free again while the frame encodes
        (*frame)->pts = i;
        auto encoded = encoder.encode(frame->get(), sink);
        frame->reset();
        if (!encoded) return std::unexpected(std::move(encoded).error());
        count(true);
        ++i;
    }
}

}  // namespace

Expected<void, VideoLoopError> run_video_loop(CaptureSession& capture, Converter& converter,
                                              ff::VideoEncoder& encoder, uint32_t fps,
                                              int64_t start, const StopFlag& stop,
                                              const ff::PacketSink& sink) {
    auto result = run_ticks(capture, converter, encoder, fps, start, stop, sink);
    // After an error the sink may go before the encoder: nothing queued may reach it then.
    if (!result) encoder.discard_queued();
    return result;
}

}  // namespace brenvik::video
