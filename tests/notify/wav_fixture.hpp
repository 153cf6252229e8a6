/*
 * Assembles integers byte by byte, so the result does not depend on the host's byte order. The
 * readers that take an offset do no bounds check: the caller must keep the whole field inside the
 * span.
 */
#pragma once
// Reading 16-bit little-endian fields and samples of WAV images in tests.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace brenvik::notify::testing {

inline uint16_t u16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
inline uint32_t u32(std::span<const uint8_t> b, size_t at) {
    return u16(b, at) | (static_cast<uint32_t>(u16(b, at + 2)) << 16);
}
inline std::string tag(std::span<const uint8_t> b, size_t at) {
    return std::string(reinterpret_cast<const char*>(b.data()) + at, 4);
}
inline std::vector<int16_t> samples(std::span<const uint8_t> b, size_t from) {
    std::vector<int16_t> out;
    // An odd byte at the end is dropped: five bytes from offset 0 give two samples.
    for (size_t at = from; at + 2 <= b.size(); at += 2)
        out.push_back(static_cast<int16_t>(u16(b, at)));
    return out;
}

}  // namespace brenvik::notify::testing
