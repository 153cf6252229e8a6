#pragma once
// Per-stream packet backlogs of a running recording. Each backlog keeps the most recent `window`
// ticks of its stream and always has a keyframe at its front once it has trimmed anything.
//
// Threads: the video thread pushes into `video`, the audio mix thread into the entries of `audio`,
// save threads take snapshots and the --clip mode sums sizes. Each backlog has its own lock, held
// for one push with its trim, one snapshot or one size sum; no code holds two at once.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "clip/packet.hpp"
#include "config/config.hpp"
#include "ff/mux.hpp"

namespace brenvik::clip {

class StreamBacklog {
  public:
    // Keeps `seconds` of the stream, counted in ticks of the parameters' time base.
    StreamBacklog(ff::StreamParams params, uint32_t seconds);
    StreamBacklog(StreamBacklog&&) noexcept = default;
    StreamBacklog& operator=(StreamBacklog&&) noexcept = default;
    ~StreamBacklog();

    // Takes the packet over, appends it and trims the front.
    void push(ff::PacketPtr packet);

    // Never changed after construction; read without the lock.
    const ff::StreamParams& params() const { return params_; }

    // References to every queued packet, oldest first.
    std::vector<Packet> snapshot() const;
    // The running total plus the payload bytes of every queued packet.
    uint64_t add_bytes(uint64_t total) const;
    int64_t window_ticks() const;

  private:
    friend struct BacklogSet;

    struct Queue {
        std::deque<Packet> packets;  // oldest first, in push order
        int64_t window = 0;
        // Set when a holder of the lock ended by a panic; the queue may be half-changed then.
        bool poisoned = false;
    };
    struct Guarded {
        std::mutex mutex;
        Queue queue;  // only touched with `mutex` held
    };
    class Lock;

    // Frees the parameters, then the packet references oldest first.
    void release();

    ff::StreamParams params_;
    std::unique_ptr<Guarded> guarded_;
};

// The backlogs of one recording: video first, then one per audio track. Shared by the pipeline,
// the recording threads and every running save; it goes with its last holder.
struct BacklogSet {
    BacklogSet(StreamBacklog video_backlog, std::vector<StreamBacklog> audio_backlogs)
        : video(std::move(video_backlog)), audio(std::move(audio_backlogs)) {}
    BacklogSet(const BacklogSet&) = delete;
    BacklogSet& operator=(const BacklogSet&) = delete;
    // Releases video, then the audio backlogs in order.
    ~BacklogSet();

    StreamBacklog video;
    std::vector<StreamBacklog> audio;
};

// One backlog per entry, in order, each keeping `backlog.seconds` + 4 seconds.
std::vector<StreamBacklog> make_audio_backlogs(std::vector<ff::StreamParams> params,
                                               const Config& config);

// One list of references per backlog, in the same order; each taken under its own lock in turn.
std::vector<std::vector<Packet>> snapshot_backlogs(std::span<const StreamBacklog> backlogs);

uint64_t add_backlog_bytes(uint64_t total, const StreamBacklog& backlog);
uint64_t total_backlog_bytes(const BacklogSet& set);

}  // namespace brenvik::clip
