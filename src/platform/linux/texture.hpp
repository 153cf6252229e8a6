#pragma once
// Backend-internal: the Linux pictures are pixels in memory. A capture picture borrows a shared
// memory buffer of the capture's pool; every other texture owns its pixels.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/graphics.hpp"

namespace brenvik::platform {

struct Texture {
    TextureFormat format = TextureFormat::Bgra8;
    uint32_t width = 0;
    uint32_t height = 0;
    size_t stride = 0;        // bytes per row
    uint8_t* data = nullptr;  // rows of `stride` bytes
    std::vector<uint8_t> owned;

    static size_t bytes_per_pixel(TextureFormat f) { return f == TextureFormat::Bgra8 ? 4 : 8; }
};

// Conversions between half and single floats (IEEE 754 binary16, round to nearest even).
uint16_t half_from_float(float f);
float float_from_half(uint16_t h);

}  // namespace brenvik::platform
