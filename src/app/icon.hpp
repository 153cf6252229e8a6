#pragma once
// The tray icon's image, drawn by the program: a red disc while recording, a grey one otherwise.

#include <array>
#include <cstdint>

namespace brenvik::app {

inline constexpr uint32_t ICON_SIZE = 32;

// 32 by 32 pixels, rows top to bottom, straight (not premultiplied) RGBA.
using IconPixels = std::array<uint8_t, ICON_SIZE * ICON_SIZE * 4>;

IconPixels icon_pixels(bool recording);

}  // namespace brenvik::app
