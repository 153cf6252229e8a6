#pragma once
// A small mixed-radix complex FFT for the suppressor's 960-point transforms.

#include <complex>
#include <cstddef>
#include <vector>

namespace brenvik::audio::denoise {

using Complex = std::complex<float>;

class Fft {
  public:
    explicit Fft(std::size_t n);

    std::size_t size() const { return n_; }
    // Unscaled forward transform; `in` and `out` must not overlap.
    void forward(const Complex* in, Complex* out) const;

  private:
    void work(Complex* out, const Complex* in, std::size_t stride,
              const std::size_t* factors) const;

    std::size_t n_;
    std::vector<std::size_t> factors_;  // pairs: radix, remaining length
    std::vector<Complex> twiddles_;     // exp(-2 pi i k / n)
};

}  // namespace brenvik::audio::denoise
