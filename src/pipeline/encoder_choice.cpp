/*
 * Derives the output size from the settings or the monitor, and builds ordered lists of encoder
 * names from codec and backend words. An explicitly chosen backend outranks the adapter; otherwise
 * a software adapter gets software encoders where there are some, and other adapters get an order
 * picked by vendor.
 */
#include "pipeline/encoder_choice.hpp"

namespace brenvik {

namespace {

// Yields an even number of at least 2: 0 and 1 give 2, and 1081 gives 1080.
uint32_t clamp_dimension(uint32_t value) {
    if (value < 3) return 2;
    return value & ~uint32_t{1};
}

}  // namespace

OutputSize output_size(uint32_t config_width, uint32_t config_height, uint32_t monitor_width,
                       uint32_t monitor_height) {
    // The width alone decides for both sides: at 0 a configured height is ignored too.
    const bool own = config_width != 0;
    return {clamp_dimension(own ? config_width : monitor_width),
            clamp_dimension(own ? config_height : monitor_height)};
}

std::vector<std::string> codec_words(Codec codec, OutputSize size, uint32_t fps) {
    switch (codec) {
        case Codec::H264:
            return {"h264"};
        case Codec::Hevc:
            return {"hevc"};
        case Codec::Av1:
            return {"av1"};
        case Codec::Auto:
            break;
    }
    // H.264 level 5.2: at most 36,864 macroblocks a frame and 2,073,600 a second.
    const uint64_t macroblocks =
        ((uint64_t{size.width} + 15) / 16) * ((uint64_t{size.height} + 15) / 16);
    // 3840x2160 has 240 * 135 = 32,400 macroblocks: at 60 fps that is 1,944,000 a second and H.264
    // stays, at 120 fps it drops out.
    if (macroblocks <= 36'864 && macroblocks * fps <= 2'073'600) return {"av1", "h264", "hevc"};
    return {"av1", "hevc"};
}

std::vector<std::string> backend_words(Encoder encoder, uint32_t vendor_id) {
    switch (encoder) {
        case Encoder::Amf:
            return {"amf"};
        case Encoder::Nvenc:
            return {"nvenc"};
        case Encoder::Auto:
        case Encoder::Qsv:
            break;
    }
    // `Qsv` has no word of its own here and takes the same vendor order as `Auto`.
    if (vendor_id == NVIDIA_VENDOR_ID) return {"nvenc", "amf"};
    return {"amf", "nvenc"};
}

std::vector<std::string> encoder_candidates(std::span<const std::string> backends,
                                            std::span<const std::string> codecs) {
    // The backend varies slowest: nvenc, amf with av1, hevc gives av1_nvenc, hevc_nvenc, av1_amf,
    // hevc_amf.
    std::vector<std::string> names;
    names.reserve(backends.size() * codecs.size());
    for (const auto& backend : backends)
        for (const auto& codec : codecs) names.push_back(codec + "_" + backend);
    return names;
}

std::vector<std::string> encoder_candidates_for(const platform::EncoderFamilies& families,
                                                const AdapterKind& adapter, Encoder encoder,
                                                Codec codec, std::span<const std::string> codecs) {
    if (encoder == Encoder::Amf || encoder == Encoder::Nvenc)
        return encoder_candidates(backend_words(encoder, adapter.vendor_id), codecs);
    // An empty software list falls through to the vendor order, which also makes `front()` valid
    // below.
    if (adapter.software && !families.software.empty()) {
        const auto software_name = [&](std::string_view c) {
            for (const auto& s : families.software)
                if (s.codec == c) return std::string(s.name);
            // A codec without a software encoder gets the first one listed, so a name can appear
            // twice in the result.
            return std::string(families.software.front().name);
        };
        if (codec == Codec::Auto) return {std::string(families.software.front().name)};
        std::vector<std::string> names;
        for (const auto& c : codecs) names.push_back(software_name(c));
        return names;
    }
    const auto order =
        adapter.vendor_id == NVIDIA_VENDOR_ID ? families.nvidia_order : families.other_order;
    return encoder_candidates(std::vector<std::string>(order.begin(), order.end()), codecs);
}

}  // namespace brenvik
