#include "audio/denoise/pitch.hpp"

#include "audio/denoise/dot.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace brenvik::audio::denoise {

namespace {

constexpr int BUF_LP = PITCH_BUF_SIZE / 2;

// Without the qualifier the call would find this overload first and recurse. A length must not be
// negative, since the cast would make it huge.
float dot(const float* a, const float* b, int n) {
    return denoise::dot(a, b, static_cast<std::size_t>(n));
}

// Coefficients a of the error filter 1 + sum a_k z^-k, by Levinson-Durbin.
void levinson(const float* ac, float* a, int order) {
    std::fill(a, a + order, 0.0f);
    float error = ac[0];
    // Silence leaves all coefficients zero and avoids dividing by a zero error below.
    if (ac[0] <= 0.0f) {
        return;
    }
    std::array<float, 8> prev{};
    for (int i = 0; i < order; ++i) {
        float acc = ac[i + 1];
        for (int j = 0; j < i; ++j) {
            acc += a[j] * ac[i - j];
        }
        // With ac = {1, 0.5, ...} the first step gives r = -0.5, so a[0] = -0.5 and the error
        // falls to 0.75.
        const float r = -acc / error;
        std::copy(a, a + i, prev.begin());
        for (int j = 0; j < i; ++j) {
            a[j] = prev[j] + r * prev[i - 1 - j];
        }
        a[i] = r;
        error -= r * r * error;
        // Stop once the prediction gain reaches 30 dB.
        if (error < 0.001f * ac[0]) {
            break;
        }
    }
}

// The two lags with the best normalised positive correlation.
void find_best_pitch(const float* xcorr, const float* y, int len, int max_pitch, int* best) {
    // Starts at 1 so that the energy, used as a denominator, stays positive even for silence.
    float syy = 1.0f;
    for (int j = 0; j < len; ++j) {
        syy += y[j] * y[j];
    }
    // The numerator of -1 over a denominator of 0 loses to any positive correlation; if there is
    // none, lags 0 and 1 are returned.
    float best_num[2] = {-1.0f, -1.0f};
    float best_den[2] = {0.0f, 0.0f};
    best[0] = 0;
    best[1] = 1;
    for (int i = 0; i < max_pitch; ++i) {
        if (xcorr[i] > 0.0f) {
            // Scaled down so the square stays in range for loud input.
            const float c = xcorr[i] * 1e-12f;
            const float num = c * c;
            // Compares num / syy with the stored ratios by cross-multiplying, which avoids
            // divisions. The runner-up is tested first because a candidate that fails there cannot
            // be the best.
            if (num * best_den[1] > best_num[1] * syy) {
                if (num * best_den[0] > best_num[0] * syy) {
                    best_num[1] = best_num[0];
                    best_den[1] = best_den[0];
                    best[1] = best[0];
                    best_num[0] = num;
                    best_den[0] = syy;
                    best[0] = i;
                } else {
                    best_num[1] = num;
                    best_den[1] = syy;
                    best[1] = i;
                }
            }
        }
        // Slides the energy window by one sample, so y must hold len + max_pitch values. The clamp
        // absorbs rounding drift.
        syy += y[i + len] * y[i + len] - y[i] * y[i];
        syy = std::max(1.0f, syy);
    }
}

}  // namespace

void pitch_downsample(const float* x, float* x_lp) {
    // The kernel is 1/4, 1/2, 1/4; the first sample has no left neighbour and drops that term.
    x_lp[0] = 0.5f * (0.5f * x[1] + x[0]);
    for (int i = 1; i < BUF_LP; ++i) {
        const float right = 2 * i + 1 < PITCH_BUF_SIZE ? x[2 * i + 1] : 0.0f;
        x_lp[i] = 0.5f * (0.5f * (x[2 * i - 1] + right) + x[2 * i]);
    }
    float ac[5];
    for (int lag = 0; lag <= 4; ++lag) {
        ac[lag] = dot(x_lp, x_lp + lag, BUF_LP - lag);
    }
    ac[0] *= 1.0001f;  // -40 dB noise floor
    for (int k = 1; k <= 4; ++k) {
        const float w = 0.008f * static_cast<float>(k);
        ac[k] -= ac[k] * w * w;  // lag windowing
    }
    float lpc[4];
    levinson(ac, lpc, 4);
    float bw = 1.0f;
    for (float& c : lpc) {
        // Scales the coefficients by 0.9, 0.81, 0.729 and 0.6561, which softens the whitening
        // filter's sharp notches.
        bw *= 0.9f;
        c *= bw;
    }
    // Whitening with a little extra low-pass tilt: (1 + a(z)) (1 + 0.8 z^-1).
    const float c1 = 0.8f;
    // Entry k applies to the input k + 1 samples back; the leading 1 of the product is the sum's
    // start value.
    const float fir[5] = {lpc[0] + c1, lpc[1] + c1 * lpc[0], lpc[2] + c1 * lpc[1],
                          lpc[3] + c1 * lpc[2], c1 * lpc[3]};
    float mem[5] = {0, 0, 0, 0, 0};
    for (int i = 0; i < BUF_LP; ++i) {
        const float v = x_lp[i];
        float sum = v;
        for (int k = 0; k < 5; ++k) {
            sum += fir[k] * mem[k];
        }
        for (int k = 4; k > 0; --k) {
            mem[k] = mem[k - 1];
        }
        // Keeps the unfiltered input, because x_lp is overwritten in place.
        mem[0] = v;
        x_lp[i] = sum;
    }
}

int pitch_search(const float* x_lp) {
    constexpr int len = PITCH_FRAME_SIZE;
    constexpr int max_pitch = PITCH_MAX_PERIOD - 3 * PITCH_MIN_PERIOD;
    constexpr int lag = len + max_pitch;
    // Index i is compared with the target PITCH_MAX_PERIOD / 2 samples later, so a larger index
    // means a shorter delay. The result is such an index at full rate, whereas remove_doubling
    // expects a period.
    const float* target = x_lp + PITCH_MAX_PERIOD / 2;

    std::array<float, len / 4> x4;
    std::array<float, lag / 4> y4;
    for (int j = 0; j < len / 4; ++j) {
        x4[j] = target[2 * j];
    }
    for (int j = 0; j < lag / 4; ++j) {
        y4[j] = x_lp[2 * j];
    }
    std::array<float, max_pitch / 2> xcorr{};
    for (int i = 0; i < max_pitch / 4; ++i) {
        xcorr[i] = dot(x4.data(), y4.data() + i, len / 4);
    }
    int best[2];
    find_best_pitch(xcorr.data(), y4.data(), len / 4, max_pitch / 4, best);

    for (int i = 0; i < max_pitch / 2; ++i) {
        // Clears the coarse score left in this slot; a zero is also ignored by find_best_pitch. A
        // coarse best of 30 leaves indices 58 to 62 to be correlated at half rate.
        xcorr[i] = 0.0f;
        if (std::abs(i - 2 * best[0]) > 2 && std::abs(i - 2 * best[1]) > 2) {
            continue;
        }
        xcorr[i] = std::max(-1.0f, dot(target, x_lp + i, len / 2));
    }
    find_best_pitch(xcorr.data(), x_lp, len / 2, max_pitch / 2, best);

    int offset = 0;
    // The refinement needs a neighbour on both sides, so the end lags are returned without it.
    if (best[0] > 0 && best[0] < max_pitch / 2 - 1) {
        const float a = xcorr[best[0] - 1];
        const float b = xcorr[best[0]];
        const float c = xcorr[best[0] + 1];
        if (c - a > 0.7f * (b - a)) {
            offset = 1;
        } else if (a - c > 0.7f * (b - c)) {
            offset = -1;
        }
    }
    return 2 * best[0] - offset;
}

float remove_doubling(const float* x_lp, int& t, int prev_period, float prev_gain) {
    static constexpr int second_check[16] = {0, 0, 3, 2, 3, 2, 5, 2, 3, 2, 3, 2, 5, 2, 3, 2};
    constexpr int maxperiod = PITCH_MAX_PERIOD / 2;
    constexpr int minperiod = PITCH_MIN_PERIOD / 2;
    constexpr int n = PITCH_FRAME_SIZE / 2;
    const float* x = x_lp + maxperiod;

    // Works in half-rate samples from here on; t is converted back at the end.
    int t0 = std::min(t / 2, maxperiod - 1);
    prev_period /= 2;

    std::array<float, maxperiod + 1> yy_lookup;
    const float xx = dot(x, x, n);
    float yy = xx;
    yy_lookup[0] = xx;
    for (int i = 1; i <= maxperiod; ++i) {
        // Entry i is the energy of the n samples starting i before x, updated by adding the new
        // first sample and dropping the old last one.
        yy += x[-i] * x[-i] - x[n - i] * x[n - i];
        yy_lookup[i] = std::max(0.0f, yy);
    }
    auto norm_corr = [&](float xy, float yy_) { return xy / std::sqrt(1.0f + xx * yy_); };

    float best_xy = dot(x, x - t0, n);
    float best_yy = yy_lookup[t0];
    const float g0 = norm_corr(best_xy, best_yy);
    float g = g0;
    int period = t0;
    for (int k = 2; k <= 15; ++k) {
        // Rounds t0 / k to the nearest integer: t0 = 100 and k = 3 give 203 / 6 = 33.
        const int t1 = (2 * t0 + k) / (2 * k);
        if (t1 < minperiod) {
            break;
        }
        int t1b;
        if (k == 2) {
            t1b = t1 + t0 > maxperiod ? t0 : t0 + t1;
        } else {
            // A true period of t0 / k also repeats at its multiples, so a second one must
            // correlate too. Each table entry used here shares no factor with k, so the multiple
            // is not also one of a longer candidate. For t0 = 100 and k = 3 it is 403 / 6 = 67.
            t1b = (2 * second_check[k] * t0 + k) / (2 * k);
        }
        const float xy = 0.5f * (dot(x, x - t1, n) + dot(x, x - t1b, n));
        const float yy1 = 0.5f * (yy_lookup[t1] + yy_lookup[t1b]);
        const float g1 = norm_corr(xy, yy1);
        float cont = 0.0f;
        // A candidate close to the previous period gets a lower threshold, which steadies the
        // track. With g0 = 0.8 the threshold is 0.56, but a previous gain of 0.5 drops it to the
        // floor of 0.3.
        if (std::abs(t1 - prev_period) <= 1) {
            cont = prev_gain;
        } else if (std::abs(t1 - prev_period) <= 2 && 5 * k * k < t0) {
            cont = 0.5f * prev_gain;
        }
        float thresh = std::max(0.3f, 0.7f * g0 - cont);
        // Short periods are more often wrong, so they need more evidence.
        if (t1 < 3 * minperiod) {
            thresh = std::max(0.4f, 0.85f * g0 - cont);
        }
        // Thresholds depend on g0, not on the best so far, so the last candidate to pass wins and
        // shorter periods are favoured.
        if (g1 > thresh) {
            best_xy = xy;
            best_yy = yy1;
            period = t1;
            g = g1;
        }
    }
    best_xy = std::max(0.0f, best_xy);
    // Silence takes the 1.0 branch, since both values are 0; the later minimum with g brings the
    // gain back to 0.
    float pg = best_yy <= best_xy ? 1.0f : best_xy / (best_yy + 1.0f);

    float xc[3];
    for (int k = 0; k < 3; ++k) {
        xc[k] = dot(x, x - std::min(period + k - 1, maxperiod), n);
    }
    int offset = 0;
    // Picks the odd full-rate lag when one neighbour is nearly as strong as the centre:
    // correlations 1, 4, 3.5 give 2.5 > 2.1, so a half-rate period of 50 becomes 101.
    if (xc[2] - xc[0] > 0.7f * (xc[1] - xc[0])) {
        offset = 1;
    } else if (xc[0] - xc[2] > 0.7f * (xc[1] - xc[2])) {
        offset = -1;
    }
    pg = std::min(pg, g);
    t = std::max(PITCH_MIN_PERIOD, 2 * period + offset);
    return pg;
}

}  // namespace brenvik::audio::denoise
