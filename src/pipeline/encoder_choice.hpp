#pragma once
// Which encoders a recording start tries, in which order, and at what output size.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "platform/encoder_policy.hpp"

namespace brenvik {

struct OutputSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const OutputSize&) const = default;
};

// The configured size, or the monitor's when the configured width is 0; each value below 3
// becomes 2, then it is rounded down to an even number.
OutputSize output_size(uint32_t config_width, uint32_t config_height, uint32_t monitor_width,
                       uint32_t monitor_height);

// The FFmpeg codec prefixes to try. Auto leaves H.264 out when the size or the macroblock rate
// exceeds level 5.2.
std::vector<std::string> codec_words(Codec codec, OutputSize size, uint32_t fps);

// The hardware encoder families to try on an adapter with this PCI vendor id.
std::vector<std::string> backend_words(Encoder encoder, uint32_t vendor_id);

// "{codec}_{backend}" for each backend in order and within it each codec in order.
std::vector<std::string> encoder_candidates(std::span<const std::string> backends,
                                            std::span<const std::string> codecs);

inline constexpr uint32_t NVIDIA_VENDOR_ID = 0x10DE;

struct AdapterKind {
    uint32_t vendor_id = 0;
    bool software = false;  // no hardware encoder behind it; software encoders stand in
};

// The encoder names to try on one adapter with the backend's families. A configured family is
// tried even where this machine lacks it (its names then fail to open); a software adapter takes
// the software encoders, H.264 alone for an automatic codec.
std::vector<std::string> encoder_candidates_for(const platform::EncoderFamilies& families,
                                                const AdapterKind& adapter, Encoder encoder,
                                                Codec codec, std::span<const std::string> codecs);

}  // namespace brenvik
