#pragma once
// The suppressor's signal processing around the network: 20 ms windows with 50 % overlap, the 22
// band layout, the 42 input features, the pitch filter and the resynthesis.

#include <array>
#include <cstddef>

#include "audio/denoise/fft.hpp"
#include "audio/denoise/pitch.hpp"
#include "audio/denoise/suppressor.hpp"

namespace brenvik::audio::denoise {

inline constexpr std::size_t WINDOW_SIZE = 2 * FRAME_SIZE;
inline constexpr std::size_t FREQ_SIZE = FRAME_SIZE + 1;
inline constexpr std::size_t NB_BANDS = 22;
inline constexpr std::size_t NB_FEATURES = 42;
inline constexpr std::size_t CEPS_MEM = 8;
inline constexpr std::size_t NB_DELTA_CEPS = 6;
// Total band energy below which a frame counts as digital silence (16-bit scale, 1/N transform).
inline constexpr float SILENCE_ENERGY = 0.04f;

using Spectrum = std::array<Complex, FREQ_SIZE>;
using Bands = std::array<float, NB_BANDS>;
using Features = std::array<float, NB_FEATURES>;
using FrameBuffer = std::array<float, FRAME_SIZE>;

// First bin of each band edge; band b peaks at edge b.
extern const std::array<int, NB_BANDS> BAND_EDGES;

// Triangular band energies of a spectrum.
void band_energy(const Spectrum& x, Bands& energy);
// Band correlations Re(x conj(p)) with the same weights.
void band_correlation(const Spectrum& x, const Spectrum& p, Bands& corr);
// Band values spread to bins; bins past the top band keep its value.
void interpolate_bands(const Bands& bands, std::array<float, FREQ_SIZE>& bins);
// Orthonormal DCT-II of 22 values.
void dct(const float* in, float* out);

// The 2nd-order high-pass that every input goes through first.
class HighPass {
  public:
    void run(const float* in, float* out, std::size_t n);

  private:
    float mem_[2] = {0.0f, 0.0f};
};

// Working memory of one transform; each state owns its own so that states on different threads
// share nothing but the constant tables.
struct FftScratch {
    std::array<Complex, WINDOW_SIZE> in;
    std::array<Complex, WINDOW_SIZE> out;
};

// The transform and the window, built once and read-only afterwards.
class Transforms {
  public:
    Transforms();

    // Windowed forward transform of WINDOW_SIZE samples, scaled by 1/WINDOW_SIZE.
    void analyse(const float* block, Spectrum& out, FftScratch& scratch) const;
    // The same for two blocks at the cost of one transform (one as the real, one as the imaginary
    // part).
    void analyse_pair(const float* a, const float* b, Spectrum& out_a, Spectrum& out_b,
                      FftScratch& scratch) const;
    // Unscaled inverse of a half spectrum, windowed again.
    void synthesise(const Spectrum& in, float* block, FftScratch& scratch) const;

  private:
    Fft fft_;
    std::array<float, WINDOW_SIZE> window_;
};

const Transforms& transforms();

// Analysis state of one stream of frames: the overlap memory, the pitch history and the cepstral
// history the features use.
class FrameAnalyzer {
  public:
    struct Result {
        Spectrum x;
        Spectrum p;
        Bands ex;
        Bands ep;
        Bands exp;  // normalised pitch correlation per band
        Features features;
        bool silent = false;
    };

    // Spectrum and band energies only, for the reference streams of training.
    void analyse(const float* frame, Spectrum& x, Bands& ex);
    // Everything the network and the pitch filter need. With `gate_silence` a frame of digital
    // silence gets zero features and reports silent without touching the feature history.
    void compute(const float* frame, Result& out, bool gate_silence);

  private:
    std::array<float, FRAME_SIZE> analysis_mem_{};
    std::array<float, PITCH_BUF_SIZE> pitch_buf_{};
    std::array<float, PITCH_BUF_SIZE / 2> pitch_lp_{};
    std::array<std::array<float, NB_BANDS>, CEPS_MEM> cepstral_mem_{};
    std::size_t memid_ = 0;
    int last_period_ = 0;
    float last_gain_ = 0.0f;
    std::array<float, WINDOW_SIZE> block_{};
    FftScratch scratch_{};
};

// Moves the spectrum towards the pitch-delayed one where the network wants more attenuation than
// the harmonic structure explains, then restores each band's energy.
void pitch_filter(Spectrum& x, const Spectrum& p, const Bands& ex, const Bands& ep,
                  const Bands& exp, const Bands& gains);

// Overlap-add resynthesis; its output is the previous call's frame.
class Synthesizer {
  public:
    void run(const Spectrum& x, float* out);

  private:
    std::array<float, FRAME_SIZE> mem_{};
    std::array<float, WINDOW_SIZE> block_{};
    FftScratch scratch_{};
};

}  // namespace brenvik::audio::denoise
