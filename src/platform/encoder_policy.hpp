#pragma once
// The backend's part of the encoder choice: which encoder names to try on one adapter.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "config/config.hpp"

namespace brenvik::platform {

struct AdapterKind {
    uint32_t vendor_id = 0;
    bool software = false;  // no hardware encoder behind it; software encoders stand in
};

std::vector<std::string> encoder_candidates_for(const AdapterKind& adapter, Encoder encoder,
                                                Codec codec, std::span<const std::string> codecs);

}  // namespace brenvik::platform
