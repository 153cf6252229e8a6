#pragma once
// Inner product with independent partial sums, so the additions pipeline and vectorise without
// relaxing floating-point rules for the whole program.

#include <cstddef>

namespace brenvik::audio::denoise {

inline float dot(const float* a, const float* b, std::size_t n) {
    float s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const std::size_t blocks = n / 8;
    for (std::size_t j = 0; j < blocks; ++j) {
        for (std::size_t k = 0; k < 8; ++k) {
            s[k] += a[8 * j + k] * b[8 * j + k];
        }
    }
    float sum = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
    for (std::size_t i = 8 * blocks; i < n; ++i) {
        sum += a[i] * b[i];
    }
    return sum;
}

}  // namespace brenvik::audio::denoise
