#include "platform/encoder_policy.hpp"

#include "pipeline/encoder_choice.hpp"

namespace brenvik::platform {

namespace {

std::string software_encoder(const std::string& codec) {
    if (codec == "hevc") return "libx265";
    if (codec == "av1") return "libsvtav1";
    return "libx264";
}

}  // namespace

std::vector<std::string> encoder_candidates_for(const AdapterKind& adapter, Encoder encoder,
                                                Codec codec, std::span<const std::string> codecs) {
    // Asking for a family this machine lacks still tries its names, which then fail to open.
    if (encoder == Encoder::Amf || encoder == Encoder::Nvenc)
        return encoder_candidates(backend_words(encoder, adapter.vendor_id), codecs);
    if (adapter.software) {
        // Software AV1 and HEVC cost too much for a background recorder unless asked for.
        if (codec == Codec::Auto) return {"libx264"};
        std::vector<std::string> names;
        for (const auto& c : codecs) names.push_back(software_encoder(c));
        return names;
    }
    const std::vector<std::string> backends = adapter.vendor_id == NVIDIA_VENDOR_ID
                                                  ? std::vector<std::string>{"nvenc", "vaapi"}
                                                  : std::vector<std::string>{"vaapi", "nvenc"};
    return encoder_candidates(backends, codecs);
}

}  // namespace brenvik::platform
