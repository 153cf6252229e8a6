#pragma once
// Helpers of the self-test and record modes (the modes themselves are declared in
// entry/modes.hpp).

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "ff/av_ptr.hpp"
#include "pipeline/flags.hpp"

namespace brenvik::video {

// The sum over consecutive packets of (later pts − earlier pts − 1).
int64_t count_skipped_frames(std::span<const ff::PacketPtr> packets);

// Sleeps `seconds` whole seconds, then sets the flag.
void record_timer_thread(std::shared_ptr<StopFlag> stop, uint64_t seconds);

}  // namespace brenvik::video
