#include "audio/denoise/dsp.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brenvik::audio::denoise {

// Bin numbers at which the band triangles peak. Bin 400 lies at 20 kHz, so a bin is 50 Hz wide;
// the spacing grows from 4 bins (200 Hz) to 88 (4.4 kHz).
const std::array<int, NB_BANDS> BAND_EDGES = {0,  4,  8,  12, 16,  20,  24,  28,  32,  40,  48,
                                              56, 64, 80, 96, 112, 136, 160, 192, 240, 312, 400};

namespace {

constexpr float PI = std::numbers::pi_v<float>;

struct DctTable {
    std::array<float, NB_BANDS * NB_BANDS> c;
    DctTable() {
        for (std::size_t i = 0; i < NB_BANDS; ++i) {
            for (std::size_t j = 0; j < NB_BANDS; ++j) {
                double v = std::cos((static_cast<double>(j) + 0.5) * static_cast<double>(i) *
                                    std::numbers::pi / NB_BANDS);
                // The smaller first row together with the common factor sqrt(2 / NB_BANDS) makes
                // the transform orthonormal.
                if (i == 0) {
                    v *= std::sqrt(0.5);
                }
                c[i * NB_BANDS + j] = static_cast<float>(v * std::sqrt(2.0 / NB_BANDS));
            }
        }
    }
};

const DctTable& dct_table() {
    // Built on first use; the language guarantees that concurrent first calls construct it once.
    static const DctTable table;
    return table;
}

}  // namespace

// Splits each bin's energy between the two nearest bands. Between edges 0 and 4, bin 1 has f =
// 0.25 and gives three quarters to band 0 and one quarter to band 1. Bins from the last edge
// upwards are not counted.
void band_energy(const Spectrum& x, Bands& energy) {
    energy.fill(0.0f);
    for (std::size_t i = 0; i + 1 < NB_BANDS; ++i) {
        const int width = BAND_EDGES[i + 1] - BAND_EDGES[i];
        for (int j = 0; j < width; ++j) {
            const float f = static_cast<float>(j) / static_cast<float>(width);
            const float e = std::norm(x[BAND_EDGES[i] + j]);
            energy[i] += (1.0f - f) * e;
            energy[i + 1] += f * e;
        }
    }
    // The outer bands are half triangles.
    energy[0] *= 2.0f;
    energy[NB_BANDS - 1] *= 2.0f;
}

// Sums the real part of x times conj(p) with the same weights as band_energy, so that compute can
// normalise it by the two energies. With p equal to x it yields the energy itself.
void band_correlation(const Spectrum& x, const Spectrum& p, Bands& corr) {
    corr.fill(0.0f);
    for (std::size_t i = 0; i + 1 < NB_BANDS; ++i) {
        const int width = BAND_EDGES[i + 1] - BAND_EDGES[i];
        for (int j = 0; j < width; ++j) {
            const float f = static_cast<float>(j) / static_cast<float>(width);
            const Complex a = x[BAND_EDGES[i] + j];
            const Complex b = p[BAND_EDGES[i] + j];
            const float c = a.real() * b.real() + a.imag() * b.imag();
            corr[i] += (1.0f - f) * c;
            corr[i + 1] += f * c;
        }
    }
    corr[0] *= 2.0f;
    corr[NB_BANDS - 1] *= 2.0f;
}

// Spreads band values over the bins by straight lines: a bin on an edge gets that band's value,
// one halfway between two edges the mean of both.
void interpolate_bands(const Bands& bands, std::array<float, FREQ_SIZE>& bins) {
    for (std::size_t i = 0; i + 1 < NB_BANDS; ++i) {
        const int width = BAND_EDGES[i + 1] - BAND_EDGES[i];
        for (int j = 0; j < width; ++j) {
            const float f = static_cast<float>(j) / static_cast<float>(width);
            bins[BAND_EDGES[i] + j] = (1.0f - f) * bands[i] + f * bands[i + 1];
        }
    }
    // Above 20 kHz no band is measured; holding the top band's value there keeps what passes
    // through it consistent with what is heard just below, instead of cutting it off.
    for (std::size_t k = BAND_EDGES[NB_BANDS - 1]; k < FREQ_SIZE; ++k) {
        bins[k] = bands[NB_BANDS - 1];
    }
}

// The output must not overlap the input, which is read again for every coefficient.
void dct(const float* in, float* out) {
    const auto& c = dct_table().c;
    for (std::size_t i = 0; i < NB_BANDS; ++i) {
        float sum = 0.0f;
        for (std::size_t j = 0; j < NB_BANDS; ++j) {
            sum += in[j] * c[i * NB_BANDS + j];
        }
        out[i] = sum;
    }
}

// The numerator sums to 1 - 2 + 1 = 0, so a constant offset is removed. mem_ carries over between
// calls, so a stream may be cut into blocks of any length. Each input is read before its output is
// written, so in and out may be the same array.
void HighPass::run(const float* in, float* out, std::size_t n) {
    // (1 - 2z^-1 + z^-2) / (1 - 1.99599z^-1 + 0.99600z^-2), transposed direct form II.
    constexpr float b1 = -2.0f, b2 = 1.0f;
    constexpr float a1 = -1.99599f, a2 = 0.99600f;
    for (std::size_t i = 0; i < n; ++i) {
        const float x = in[i];
        const float y = x + mem_[0];
        mem_[0] = mem_[1] + (b1 * x - a1 * y);
        mem_[1] = b2 * x - a2 * y;
        out[i] = y;
    }
}

Transforms::Transforms() : fft_(WINDOW_SIZE) {
    for (std::size_t i = 0; i < WINDOW_SIZE; ++i) {
        const double s = std::sin(std::numbers::pi * (static_cast<double>(i) + 0.5) / WINDOW_SIZE);
        // The squares of two window values half a window apart add up to 1. As the window is
        // applied in both analysis and synthesis, overlapping blocks add back to the original
        // level.
        window_[i] = static_cast<float>(std::sin(0.5 * std::numbers::pi * s * s));
    }
}

void Transforms::analyse(const float* block, Spectrum& out, FftScratch& scratch) const {
    // The whole 1/N factor is applied here, which is why synthesise has none.
    constexpr float scale = 1.0f / static_cast<float>(WINDOW_SIZE);
    for (std::size_t i = 0; i < WINDOW_SIZE; ++i) {
        scratch.in[i] = Complex(block[i] * window_[i], 0.0f);
    }
    fft_.forward(scratch.in.data(), scratch.out.data());
    for (std::size_t k = 0; k < FREQ_SIZE; ++k) {
        out[k] = scratch.out[k] * scale;
    }
}

// Transforms two real blocks with one complex FFT by placing a in the real and b in the imaginary
// part, then separating the results by symmetry.
void Transforms::analyse_pair(const float* a, const float* b, Spectrum& out_a, Spectrum& out_b,
                              FftScratch& scratch) const {
    constexpr float half_scale = 0.5f / static_cast<float>(WINDOW_SIZE);
    for (std::size_t i = 0; i < WINDOW_SIZE; ++i) {
        scratch.in[i] = Complex(a[i] * window_[i], b[i] * window_[i]);
    }
    fft_.forward(scratch.in.data(), scratch.out.data());
    // A real signal's spectrum is conjugate-symmetric, an imaginary one's anti-symmetric.
    for (std::size_t k = 0; k < FREQ_SIZE; ++k) {
        const Complex z = scratch.out[k];
        // The remainder maps k = 0 to itself; without it the index would be one past the end.
        const Complex zc = std::conj(scratch.out[(WINDOW_SIZE - k) % WINDOW_SIZE]);
        out_a[k] = (z + zc) * half_scale;
        const Complex d = z - zc;
        // Division by i: (re + i im) / i = im - i re.
        out_b[k] = Complex(d.imag(), -d.real()) * half_scale;
    }
}

void Transforms::synthesise(const Spectrum& in, float* block, FftScratch& scratch) const {
    // The inverse through the forward transform: conj(F(conj(X))).
    for (std::size_t k = 0; k < FREQ_SIZE; ++k) {
        scratch.in[k] = std::conj(in[k]);
    }
    for (std::size_t k = FREQ_SIZE; k < WINDOW_SIZE; ++k) {
        // The upper half of a real signal's spectrum mirrors the lower half conjugated. The
        // conjugate needed here cancels that one, so the value is copied as it is.
        scratch.in[k] = in[WINDOW_SIZE - k];
    }
    fft_.forward(scratch.in.data(), scratch.out.data());
    for (std::size_t i = 0; i < WINDOW_SIZE; ++i) {
        // Only the real part is used, so the outer conjugation can be left out.
        block[i] = scratch.out[i].real() * window_[i];
    }
}

const Transforms& transforms() {
    static const Transforms t;
    return t;
}

// Advances the same frame memory as compute. Use one of the two for a frame; calling both would
// build the second block from that frame twice. The pitch history is not advanced here.
void FrameAnalyzer::analyse(const float* frame, Spectrum& x, Bands& ex) {
    std::copy(analysis_mem_.begin(), analysis_mem_.end(), block_.begin());
    std::copy(frame, frame + FRAME_SIZE, block_.begin() + FRAME_SIZE);
    // Saved last, because until then the memory still holds the previous frame, the first part of
    // the block.
    std::copy(frame, frame + FRAME_SIZE, analysis_mem_.begin());
    transforms().analyse(block_.data(), x, scratch_);
    band_energy(x, ex);
}

void FrameAnalyzer::compute(const float* frame, Result& out, bool gate_silence) {
    std::copy(analysis_mem_.begin(), analysis_mem_.end(), block_.begin());
    std::copy(frame, frame + FRAME_SIZE, block_.begin() + FRAME_SIZE);
    std::copy(frame, frame + FRAME_SIZE, analysis_mem_.begin());

    // Slides the pitch history by one frame; a forward move is correct here because the
    // destination lies before the source.
    std::move(pitch_buf_.begin() + FRAME_SIZE, pitch_buf_.end(), pitch_buf_.begin());
    std::copy(frame, frame + FRAME_SIZE, pitch_buf_.end() - FRAME_SIZE);
    pitch_downsample(pitch_buf_.data(), pitch_lp_.data());
    // The search result counts from the longest period downwards, so it is subtracted to get the
    // lag in samples.
    int period = PITCH_MAX_PERIOD - pitch_search(pitch_lp_.data());
    // Uses the previous frame's period and gain, so both are replaced only after the call has read
    // them.
    last_gain_ = remove_doubling(pitch_lp_.data(), period, last_period_, last_gain_);
    last_period_ = period;

    transforms().analyse_pair(block_.data(),
                              pitch_buf_.data() + PITCH_BUF_SIZE - WINDOW_SIZE - period, out.x,
                              out.p, scratch_);
    band_energy(out.x, out.ex);
    band_energy(out.p, out.ep);
    band_correlation(out.x, out.p, out.exp);
    for (std::size_t b = 0; b < NB_BANDS; ++b) {
        // Scales the correlation by both energies, so bands of different loudness compare; the
        // small constant avoids dividing by zero in silence.
        out.exp[b] /= std::sqrt(0.001f + out.ex[b] * out.ep[b]);
    }

    auto& f = out.features;
    float tmp[NB_BANDS];
    dct(out.exp.data(), tmp);
    for (std::size_t i = 0; i < NB_DELTA_CEPS; ++i) {
        f[NB_BANDS + 2 * NB_DELTA_CEPS + i] = tmp[i];
    }
    f[NB_BANDS + 2 * NB_DELTA_CEPS] -= 1.3f;
    f[NB_BANDS + 2 * NB_DELTA_CEPS + 1] -= 0.9f;
    // Centred and scaled: a period of 300 gives 0, one of 400 gives 1.
    f[NB_BANDS + 3 * NB_DELTA_CEPS] = 0.01f * static_cast<float>(period - 300);

    // Log band energies with a floor that follows the loudest band below and limits the decay
    // from band to band, so near-empty bands do not dominate the cepstrum.
    float ly[NB_BANDS];
    float log_max = -2.0f;
    float follow = -2.0f;
    float total = 0.0f;
    for (std::size_t b = 0; b < NB_BANDS; ++b) {
        float v = std::log10(1e-2f + out.ex[b]);
        // An empty band has log -2. Right after a loudest band of 3 it becomes max(-4, 1.5, -2) =
        // 1.5, and the next empty one 0.
        v = std::max(log_max - 7.0f, std::max(follow - 1.5f, v));
        log_max = std::max(log_max, v);
        follow = std::max(follow - 1.5f, v);
        ly[b] = v;
        total += out.ex[b];
    }
    out.silent = total < SILENCE_ENERGY;
    // Returns before the cepstral history is touched, so gated silence does not push out earlier
    // frames. Spectra, energies and pitch state are up to date all the same.
    if (gate_silence && out.silent) {
        f.fill(0.0f);
        return;
    }
    dct(ly, f.data());
    f[0] -= 12.0f;
    f[1] -= 4.0f;

    auto& c0 = cepstral_mem_[memid_];
    // CEPS_MEM is added before subtracting so that the unsigned index cannot drop below zero.
    auto& c1 = cepstral_mem_[(memid_ + CEPS_MEM - 1) % CEPS_MEM];
    auto& c2 = cepstral_mem_[(memid_ + CEPS_MEM - 2) % CEPS_MEM];
    // The plain cepstrum is stored before the loop below overwrites its first coefficients with
    // sums over three frames.
    std::copy(f.begin(), f.begin() + NB_BANDS, c0.begin());
    memid_ = (memid_ + 1) % CEPS_MEM;
    for (std::size_t i = 0; i < NB_DELTA_CEPS; ++i) {
        // Sum, slope and curvature over the last three frames. A steady coefficient v gives 3v, 0
        // and 0.
        f[i] = c0[i] + c1[i] + c2[i];
        f[NB_BANDS + i] = c0[i] - c2[i];
        f[NB_BANDS + NB_DELTA_CEPS + i] = c0[i] - 2.0f * c1[i] + c2[i];
    }
    // Spectral non-stationarity: how far each recent frame is from its nearest neighbour.
    float variability = 0.0f;
    for (std::size_t i = 0; i < CEPS_MEM; ++i) {
        float nearest = 1e15f;
        for (std::size_t j = 0; j < CEPS_MEM; ++j) {
            if (i == j) {
                continue;
            }
            float dist = 0.0f;
            for (std::size_t k = 0; k < NB_BANDS; ++k) {
                const float d = cepstral_mem_[i][k] - cepstral_mem_[j][k];
                dist += d * d;
            }
            nearest = std::min(nearest, dist);
        }
        variability += nearest;
    }
    // If all remembered frames are equal, every nearest distance is 0 and the feature is -2.1.
    f[NB_FEATURES - 1] = variability / CEPS_MEM - 2.1f;
}

// Adds the pitch-delayed spectrum p to x, band by band, then restores the level. ex, ep and exp
// must describe x and p as they are on entry, since x is changed in place.
void pitch_filter(Spectrum& x, const Spectrum& p, const Bands& ex, const Bands& ep,
                  const Bands& exp, const Bands& gains) {
    Bands r;
    for (std::size_t b = 0; b < NB_BANDS; ++b) {
        // A correlation that reaches the wanted gain takes p in full; a weaker one takes less, and
        // none at 0. With exp = 0.5 and gain = 0.8, r is sqrt(0.25 * 0.36 / 0.481), about 0.43.
        if (exp[b] >= gains[b]) {
            r[b] = 1.0f;
        } else {
            const float e2 = exp[b] * exp[b];
            const float g2 = gains[b] * gains[b];
            r[b] =
                std::sqrt(std::clamp(e2 * (1.0f - g2) / (0.001f + g2 * (1.0f - e2)), 0.0f, 1.0f));
        }
        // Bring the pitch-delayed spectrum to this frame's level before adding it.
        r[b] *= std::sqrt(ex[b] / (1e-8f + ep[b]));
    }
    std::array<float, FREQ_SIZE> rf;
    interpolate_bands(r, rf);
    for (std::size_t k = 0; k < FREQ_SIZE; ++k) {
        x[k] += rf[k] * p[k];
    }
    Bands new_e;
    // Measured after the addition: scaling by the root of old over new energy brings each band
    // back to about its former level, so the filter changes the texture and not the loudness.
    band_energy(x, new_e);
    Bands norm;
    for (std::size_t b = 0; b < NB_BANDS; ++b) {
        norm[b] = std::sqrt(ex[b] / (1e-8f + new_e[b]));
    }
    interpolate_bands(norm, rf);
    for (std::size_t k = 0; k < FREQ_SIZE; ++k) {
        x[k] *= rf[k];
    }
}

// Adds the first part of this block to the remainder of the previous one and keeps its own
// remainder for the next call. The output therefore lags the newest analysed frame by one frame,
// and skipping or repeating a spectrum breaks the overlap.
void Synthesizer::run(const Spectrum& x, float* out) {
    transforms().synthesise(x, block_.data(), scratch_);
    for (std::size_t i = 0; i < FRAME_SIZE; ++i) {
        out[i] = block_[i] + mem_[i];
    }
    std::copy(block_.begin() + FRAME_SIZE, block_.end(), mem_.begin());
}

}  // namespace brenvik::audio::denoise
