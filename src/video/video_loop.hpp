#pragma once
// The paced video loop: turns a capture that delivers pictures irregularly into a stream of
// constant frame rate. Tick i is due at start + ⌊i × 10^7 / fps⌋ and its frame has pts i; ticks
// reached too late are skipped, so a pts always says when its tick was due.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/flags.hpp"
#include "ff/venc.hpp"
#include "video/capture.hpp"
#include "video/converter.hpp"

namespace brenvik::video {

// The two ways a recording loses its monitor. Recognised by kind, never by text.
enum class MonitorError { Closed, Resized };
std::string_view monitor_error_text(MonitorError e);

// Kept beside `Error` because the video thread branches on a lost monitor, which restarts the
// recording instead of failing it; `to_error` makes the `Error` at that edge.
using VideoLoopError = std::variant<MonitorError, Error>;
Error to_error(const VideoLoopError& e);

// Runs on the calling thread until the stop flag is seen (the encoder is then drained into the
// sink) or the first error.
Expected<void, VideoLoopError> run_video_loop(CaptureSession& capture, Converter& converter,
                                              ff::VideoEncoder& encoder, uint32_t fps,
                                              int64_t start, const StopFlag& stop,
                                              const ff::PacketSink& sink);

// The first tick not yet past at `now`.
int64_t first_frame_index(int64_t now, int64_t start, uint32_t fps);
int64_t frame_due_time(int64_t start, int64_t index, uint32_t fps);
// The index after a wake-up at `now`: the tick current now when the loop fell behind.
int64_t catch_up_index(int64_t index, int64_t now, int64_t start, uint32_t fps);

// Counts the ticks the loop coded against the ticks that passed, from the first tick with a
// frame on, in whole seconds of ticks; says when the loop warns that the encoder falls behind: at
// the end of a second that skipped ticks, at most once a minute.
class KeepUpMeter {
  public:
    struct Share {
        int64_t coded = 0;
        int64_t ticks = 0;  // whole seconds of ticks
        bool operator==(const Share&) const = default;
    };

    explicit KeepUpMeter(uint32_t fps) : fps_(fps) {}

    // Tick `index` had a frame and was coded or skipped; the ticks since the previous call's
    // passed without a call (the loop jumped them). Gives the share of the whole seconds that
    // have passed when some of their ticks were skipped and no share was given in the minute
    // before.
    std::optional<Share> tick(int64_t index, bool coded);

  private:
    int64_t fps_;
    bool started_ = false;
    int64_t stretch_start_ = 0;            // the first tick of the seconds being counted
    int64_t coded_ = 0;                    // ticks coded since then
    std::optional<int64_t> last_warning_;  // the tick at which the last share was given
};

// The sink of the command-line modes: appends to a list the caller owns.
void collect_packet(std::vector<ff::PacketPtr>& list, ff::PacketPtr packet);

}  // namespace brenvik::video
