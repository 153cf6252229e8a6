#include "audio/denoise/fft.hpp"

#include <cmath>
#include <numbers>

#include "base/panic.hpp"

namespace brenvik::denoise {

namespace {

// std::complex multiplication handles infinities at a cost the inner loops do not need.
inline Complex mul(Complex a, Complex b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

}  // namespace

Fft::Fft(std::size_t n) : n_(n), twiddles_(n) {
    std::size_t rest = n;
    for (std::size_t radix : {4, 3, 5, 2}) {
        while (rest % radix == 0 && rest > 1) {
            rest /= radix;
            factors_.push_back(radix);
            factors_.push_back(rest);
        }
    }
    if (rest != 1) {
        panic("FFT size must factor into 2, 3 and 5");
    }
    for (std::size_t k = 0; k < n; ++k) {
        const double phase =
            -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
        twiddles_[k] =
            Complex(static_cast<float>(std::cos(phase)), static_cast<float>(std::sin(phase)));
    }
}

void Fft::forward(const Complex* in, Complex* out) const {
    work(out, in, 1, factors_.data());
}

// Decimation in time: the radix-p sub-sequences are transformed into consecutive blocks of `out`,
// then combined with the twiddles of this stage.
void Fft::work(Complex* out, const Complex* in, std::size_t stride,
               const std::size_t* factors) const {
    const std::size_t p = factors[0];
    const std::size_t m = factors[1];
    if (m == 1) {
        for (std::size_t q = 0; q < p; ++q) {
            out[q] = in[q * stride];
        }
    } else {
        for (std::size_t q = 0; q < p; ++q) {
            work(out + q * m, in + q * stride, stride * p, factors + 2);
        }
    }
    Complex t[5];
    for (std::size_t k = 0; k < m; ++k) {
        for (std::size_t q = 0; q < p; ++q) {
            t[q] = mul(out[k + q * m], twiddles_[(q * k * stride) % n_]);
        }
        for (std::size_t s = 0; s < p; ++s) {
            Complex sum = t[0];
            for (std::size_t q = 1; q < p; ++q) {
                sum += mul(t[q], twiddles_[(q * s * m * stride) % n_]);
            }
            out[k + s * m] = sum;
        }
    }
}

}  // namespace brenvik::denoise
