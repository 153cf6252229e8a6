#pragma once
// The sound system as the audio capture sees it: endpoints (system sound and capture devices),
// and clients that deliver captured packets with their flags and capture time. Every client
// delivers 32-bit float, 2 channels, 48,000 frames per second; the backend converts.
//
// Threads: an AudioSystem and everything made from it are used by the one capture thread that
// opened it. `list` calls may come from any thread through their own AudioSystem.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace brenvik::platform {

enum class EndpointKind { Render, Capture };

class AudioEndpoint {
  public:
    virtual ~AudioEndpoint() = default;
    // Absent when the name cannot be read.
    virtual std::optional<std::string> friendly_name() = 0;
    // Stable for as long as the endpoint exists; equal identifiers mean the same endpoint.
    virtual Result<std::string> id() = 0;
};

struct CapturedPacket {
    // Interleaved (left, right) floats, 2 x frames values; null counts as silence. Valid until
    // `release_packet`.
    const float* data = nullptr;
    uint32_t frames = 0;
    bool silent = false;
    // The capture time could not be had: `timestamp` is meaningless.
    bool timestamp_error = false;
    // When the first frame was captured, in clock_now ticks.
    int64_t timestamp = 0;
};

// A started or startable capture stream.
class AudioClient {
  public:
    virtual ~AudioClient() = default;
    virtual Result<void> start() = 0;
    // Frames in the next packet; 0 when none is ready. Never blocks.
    virtual Result<uint32_t> next_packet_frames() = 0;
    virtual Result<CapturedPacket> next_packet() = 0;
    // Given the frame count of the packet taken last.
    virtual Result<void> release_packet(uint32_t frames) = 0;
    virtual Result<void> stop() = 0;
};

// Prepares the calling thread for the sound system; every capture thread calls it once, first.
void enter_audio_thread();

class AudioSystem {
  public:
    // A connection to the sound system; one per capture.
    static Result<std::unique_ptr<AudioSystem>> open();
    virtual ~AudioSystem() = default;

    virtual Result<std::unique_ptr<AudioEndpoint>> default_endpoint(EndpointKind kind) = 0;
    // The active capture endpoints in the system's order.
    virtual Result<std::vector<std::unique_ptr<AudioEndpoint>>> capture_endpoints() = 0;

    // An initialised client on the endpoint: a capture endpoint records itself, a render
    // endpoint records what it plays (loopback).
    virtual Result<std::unique_ptr<AudioClient>> open_client(AudioEndpoint& endpoint,
                                                             EndpointKind kind) = 0;
    // An initialised loopback client of everything played except by this process tree; a
    // backend without such a capture answers with an error.
    virtual Result<std::unique_ptr<AudioClient>> open_process_loopback() = 0;
};

}  // namespace brenvik::platform
