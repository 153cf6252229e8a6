#include "audio/denoise/fft.hpp"

#include <cmath>
#include <numbers>

#include "base/panic.hpp"

namespace brenvik::audio::denoise {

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
    if (p == 4) {
        // Radix 4 written out: W_4 = -i, so the inner products need no multiplications.
        for (std::size_t k = 0; k < m; ++k) {
            const Complex a0 = out[k];
            const Complex a1 = mul(out[k + m], twiddles_[k * stride]);
            const Complex a2 = mul(out[k + 2 * m], twiddles_[2 * k * stride]);
            const Complex a3 = mul(out[k + 3 * m], twiddles_[3 * k * stride]);
            const Complex b0 = a0 + a2, b1 = a0 - a2, b2 = a1 + a3, b3 = a1 - a3;
            const Complex ib3(-b3.imag(), b3.real());
            out[k] = b0 + b2;
            out[k + m] = b1 - ib3;
            out[k + 2 * m] = b0 - b2;
            out[k + 3 * m] = b1 + ib3;
        }
        return;
    }
    // Within a stage q k stride stays below n, and the radix-p roots are every (n / p)-th twiddle.
    const std::size_t root_step = n_ / p;
    Complex t[5];
    for (std::size_t k = 0; k < m; ++k) {
        for (std::size_t q = 0; q < p; ++q) {
            t[q] = mul(out[k + q * m], twiddles_[q * k * stride]);
        }
        for (std::size_t s = 0; s < p; ++s) {
            Complex sum = t[0];
            std::size_t e = s;
            for (std::size_t q = 1; q < p; ++q) {
                sum += mul(t[q], twiddles_[e * root_step]);
                e += s;
                if (e >= p) {
                    e -= p;
                }
            }
            out[k + s * m] = sum;
        }
    }
}

}  // namespace brenvik::audio::denoise
