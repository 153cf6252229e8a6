#pragma once
// The audio mix loop: every 20 ms it mixes each track's sources 150 ms behind now, block by
// block, encodes the blocks and pushes the packets into the track's backlog.
//
// Locks: one SourceBuffer lock at a time for one block's share of one source; the backlog's own
// lock only inside push_audio_packet, after the block's source locks are released.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "audio/source_buffer.hpp"
#include "base/error.hpp"
#include "base/flags.hpp"
#include "clip/backlog.hpp"
#include "ff/aenc.hpp"

namespace brenvik::audio {

inline constexpr int64_t MIX_LAG_FRAMES = 7'200;          // 150 ms
inline constexpr int64_t MIX_MAX_BEHIND_FRAMES = 96'000;  // more than 2 s behind: skip

// One output audio stream, owned by the mix thread. The encoder is declared first so that the
// source references go before it; what it holds back at the end is dropped.
struct AudioTrack {
    ff::AacEncoder encoder;
    std::vector<std::shared_ptr<SourceBuffer>> sources;  // in source order
};

// The sink handed to the encoder: the backlog takes the packet over.
void push_audio_packet(clip::StreamBacklog& backlog, ff::PacketPtr packet);

// Runs until the stop flag is set; the first encoder error ends it. `tracks` is not empty; the
// k-th track feeds the k-th audio backlog.
Result<void> run_audio_mix(std::vector<AudioTrack>& tracks, clip::BacklogSet& backlogs,
                           int64_t origin, const StopFlag& stop);

// The time source and the pause of the mix loop; tests pass their own.
struct MixClock {
    std::function<int64_t()> now;
    std::function<void()> sleep_20ms;
};

Result<void> run_audio_mix_on(const MixClock& clock, std::vector<AudioTrack>& tracks,
                              clip::BacklogSet& backlogs, int64_t origin, const StopFlag& stop);

}  // namespace brenvik::audio
