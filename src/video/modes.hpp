#pragma once
// The self-test and record modes and their helpers.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/error.hpp"
#include "base/flags.hpp"
#include "ff/av_ptr.hpp"

namespace brenvik::video {

// The record mode's encoder settings besides the monitor's size.
inline constexpr int64_t RECORD_BIT_RATE = 30'000'000;
inline constexpr uint32_t RECORD_FPS = 60;

// Records a monitor into a file for `seconds`.
Result<void> run_record(const std::string& encoder, uint64_t seconds, const std::string& output,
                        std::optional<uint64_t> adapter, bool hdr);
// Encodes a synthetic picture with the encoder into a file.
Result<void> run_selftest(const std::string& encoder, const std::string& output);

// The sum over consecutive packets of (later pts − earlier pts − 1).
int64_t count_skipped_frames(std::span<const ff::PacketPtr> packets);

// Sleeps `seconds` whole seconds, then sets the flag.
void record_timer_thread(std::shared_ptr<StopFlag> stop, uint64_t seconds);

}  // namespace brenvik::video
