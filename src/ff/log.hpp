#pragma once
// Forwards FFmpeg's own messages into the program log as "ffmpeg: {}" at info level.

#include <cstdarg>

namespace brenvik::ff {

inline constexpr const char* FF_LOG_TARGET = "brenvik::ff::log";

// For av_log_set_callback.
void ffmpeg_log_callback(void* avcl, int level, const char* format, va_list args);

// Sets FFmpeg's level to warning and installs the callback.
void install_ffmpeg_logging();

}  // namespace brenvik::ff
