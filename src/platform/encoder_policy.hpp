#pragma once
// The backend's part of the encoder choice, as data: which encoder families it offers and in
// which order, and which software encoders stand in on an adapter without hardware encoders.

#include <span>
#include <string>
#include <string_view>

namespace brenvik::platform {

struct SoftwareEncoder {
    std::string_view codec;  // the FFmpeg codec prefix: "h264", "hevc", "av1"
    std::string_view name;   // the FFmpeg encoder
};

struct EncoderFamilies {
    // Hardware families (FFmpeg encoder name suffixes) tried in order when the configuration
    // names none: on an NVIDIA adapter, and on any other.
    std::span<const std::string_view> nvidia_order;
    std::span<const std::string_view> other_order;
    // On an adapter without hardware encoders; empty when the backend has none. The first entry
    // is the one an automatic codec choice takes.
    std::span<const SoftwareEncoder> software;
};

const EncoderFamilies& encoder_families();

}  // namespace brenvik::platform
