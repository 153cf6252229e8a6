#pragma once
// One captured source: what to capture and the timeline it feeds.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/source_buffer.hpp"
#include "config/config.hpp"

namespace brenvik::audio {

struct AudioSource {
    // Absent: system sound. Empty: the default microphone. Otherwise part of a capture
    // endpoint's name.
    std::optional<std::string> selector;
    NoiseReduction noise = NoiseReduction::Off;  // microphone only
    std::shared_ptr<SourceBuffer> buffer;
};

// The source's name in log lines and errors.
inline std::string_view source_name(const AudioSource& source) {
    return source.selector ? "microphone" : "system audio";
}

}  // namespace brenvik::audio
