#pragma once
// The paced video loop: turns a capture that delivers pictures irregularly into a stream of
// constant frame rate. Tick i is due at start + ⌊i × 10^7 / fps⌋ and its frame has pts i; ticks
// reached too late are skipped, so a pts always says when its tick was due.

#include <cstdint>
#include <expected>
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

// The sink of the command-line modes: appends to a list the caller owns.
void collect_packet(std::vector<ff::PacketPtr>& list, ff::PacketPtr packet);

}  // namespace brenvik::video
