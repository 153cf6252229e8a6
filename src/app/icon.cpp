/*
 * Draws the tray icon as one filled disc with a soft edge, in a colour chosen by the recording
 * state.
 */
#include "app/icon.hpp"

#include <algorithm>
#include <cmath>

namespace brenvik::app {

IconPixels icon_pixels(bool recording) {
    const uint8_t red = recording ? 0xE0 : 0x80;
    const uint8_t green = recording ? 0x28 : 0x80;
    const uint8_t blue = recording ? 0x28 : 0x80;
    IconPixels pixels{};
    for (uint32_t y = 0; y < ICON_SIZE; ++y) {
        for (uint32_t x = 0; x < ICON_SIZE; ++x) {
            // Single precision on purpose: the edge alphas are defined by float rounding.
            const float dx = static_cast<float>(x) - 15.5f;
            const float dy = static_cast<float>(y) - 15.5f;
            const float d = std::sqrt(dx * dx + dy * dy);
            // Opaque up to 11.5 from the centre, clear from 12.5 on, and a linear ramp between. At
            // x 27, y 15 the distance is about 11.51, and the alpha is 252.
            const float coverage = std::clamp(12.5f - d, 0.0f, 1.0f);
            const float alpha = std::clamp(coverage * 255.0f, 0.0f, 255.0f);
            uint8_t* p = &pixels[(y * ICON_SIZE + x) * 4];
            p[0] = red;
            p[1] = green;
            p[2] = blue;
            p[3] = static_cast<uint8_t>(alpha);
        }
    }
    return pixels;
}

}  // namespace brenvik::app
