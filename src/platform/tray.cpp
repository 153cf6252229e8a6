// The parts of the tray icon service that every backend shares.

#include "platform/tray.hpp"

namespace brenvik::platform {

Result<TrayIconImage> TrayIconImage::from_rgba(std::vector<uint8_t> rgba, uint32_t width,
                                               uint32_t height) {
    const uint64_t expected = uint64_t{width} * height * 4;
    if (width == 0 || height == 0 || rgba.size() != expected) {
        return make_error("an icon of {}x{} pixels needs {} bytes of RGBA, not {}", width, height,
                          expected, rgba.size());
    }
    return TrayIconImage(std::move(rgba), width, height);
}

}  // namespace brenvik::platform
