#include "platform/encoder_policy.hpp"

namespace brenvik::platform {
namespace {

constexpr std::string_view NVIDIA_ORDER[] = {"nvenc", "amf"};
constexpr std::string_view OTHER_ORDER[] = {"amf", "nvenc"};

// Only hardware encoders: a software adapter tries them like any other.
constexpr EncoderFamilies FAMILIES{NVIDIA_ORDER, OTHER_ORDER, {}};

}  // namespace

const EncoderFamilies& encoder_families() {
    return FAMILIES;
}

}  // namespace brenvik::platform
