#include "platform/encoder_policy.hpp"

namespace brenvik::platform {
namespace {

constexpr std::string_view NVIDIA_ORDER[] = {"nvenc", "vaapi"};
constexpr std::string_view OTHER_ORDER[] = {"vaapi", "nvenc"};
// Software AV1 and HEVC cost too much for a background recorder unless asked for, so H.264
// comes first.
constexpr SoftwareEncoder SOFTWARE[] = {
    {"h264", "libx264"}, {"hevc", "libx265"}, {"av1", "libsvtav1"}};

constexpr EncoderFamilies FAMILIES{NVIDIA_ORDER, OTHER_ORDER, SOFTWARE};

}  // namespace

const EncoderFamilies& encoder_families() {
    return FAMILIES;
}

}  // namespace brenvik::platform
