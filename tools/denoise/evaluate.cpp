// Compares the project's noise suppressor with the speexdsp preprocessor on held-out speech mixed
// with held-out noise at several SNRs, and times both on the same input.
//
// denoise_evaluate SPEECH.s16 NOISE.s16   (raw 16-bit mono, 48 kHz)
//
// Per SNR it prints for both: the SNR gain (output against the clean speech, minus the input's),
// the log-spectral distance to the clean speech in speech frames (speech distortion, lower is
// better) and the share of frames whose voice decision (probability >= 0.5) matches the clean
// speech's activity.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <vector>

#include <speex/speex_preprocess.h>

#include "audio/denoise/dsp.hpp"
#include "audio/denoise/suppressor.hpp"

using namespace brenvik::denoise;
using Signal = std::vector<float>;
using Clock = std::chrono::steady_clock;

namespace {

Signal read_s16(const char* path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return {};
    }
    const auto bytes = static_cast<std::size_t>(in.tellg());
    in.seekg(0);
    std::vector<std::int16_t> samples(bytes / 2);
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(bytes / 2 * 2));
    return Signal(samples.begin(), samples.end());
}

struct Run {
    Signal out;               // aligned with the input
    std::vector<float> prob;  // per input frame
    double seconds = 0.0;
};

Run run_ours(const Signal& x) {
    const std::size_t frames = x.size() / FRAME_SIZE;
    Run r;
    r.out.assign(x.size(), 0.0f);
    Signal raw(x.size());
    auto s = make_suppressor();
    const auto start = Clock::now();
    for (std::size_t f = 0; f < frames; ++f) {
        r.prob.push_back(
            s->process(std::span<const float, FRAME_SIZE>(&x[f * FRAME_SIZE], FRAME_SIZE),
                       std::span<float, FRAME_SIZE>(&raw[f * FRAME_SIZE], FRAME_SIZE)));
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The output lags by exactly one frame.
    std::copy(raw.begin() + FRAME_SIZE, raw.end(), r.out.begin());
    return r;
}

Run run_speex(const Signal& x, std::size_t& delay) {
    const std::size_t frames = x.size() / FRAME_SIZE;
    Run r;
    std::vector<std::int16_t> buf(FRAME_SIZE);
    Signal raw(x.size(), 0.0f);
    SpeexPreprocessState* st = speex_preprocess_state_init(FRAME_SIZE, 48000);
    int on = 1;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_VAD, &on);
    const auto start = Clock::now();
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t i = 0; i < FRAME_SIZE; ++i) {
            buf[i] = static_cast<std::int16_t>(
                std::clamp(std::lround(x[f * FRAME_SIZE + i]), -32768L, 32767L));
        }
        speex_preprocess_run(st, buf.data());
        int prob = 0;
        speex_preprocess_ctl(st, SPEEX_PREPROCESS_GET_PROB, &prob);
        r.prob.push_back(static_cast<float>(prob) / 100.0f);
        std::copy(buf.begin(), buf.end(),
                  raw.begin() + static_cast<std::ptrdiff_t>(f * FRAME_SIZE));
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    speex_preprocess_state_destroy(st);
    r.out.assign(x.size(), 0.0f);
    std::copy(raw.begin() + static_cast<std::ptrdiff_t>(delay), raw.end(), r.out.begin());
    return r;
}

// Lag (0 to 2 frames) at which y best matches x.
std::size_t best_lag(const Signal& x, const Signal& y) {
    std::size_t best = 0;
    double best_c = -1e300;
    const std::size_t n = std::min<std::size_t>(x.size(), 48000 * 30);
    for (std::size_t lag = 0; lag <= 2 * FRAME_SIZE; ++lag) {
        double c = 0.0;
        for (std::size_t i = 0; i + lag < n; ++i) {
            c += double(x[i]) * y[i + lag];
        }
        if (c > best_c) {
            best_c = c;
            best = lag;
        }
    }
    return best;
}

double energy(const Signal& x) {
    double e = 0.0;
    for (float v : x) {
        e += double(v) * v;
    }
    return e;
}

double snr_db(const Signal& ref, const Signal& y) {
    double err = 0.0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        const double d = double(y[i]) - ref[i];
        err += d * d;
    }
    return 10.0 * std::log10(energy(ref) / std::max(err, 1e-9));
}

// Frames of clean speech that carry voice: within 35 dB of the loud frames.
std::vector<bool> activity(const Signal& s) {
    const std::size_t frames = s.size() / FRAME_SIZE;
    std::vector<double> e(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t i = 0; i < FRAME_SIZE; ++i) {
            e[f] += double(s[f * FRAME_SIZE + i]) * s[f * FRAME_SIZE + i];
        }
    }
    std::vector<double> sorted = e;
    std::sort(sorted.begin(), sorted.end());
    const double loud = sorted[sorted.size() * 95 / 100];
    std::vector<bool> active(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        active[f] = e[f] > loud * std::pow(10.0, -3.5);
    }
    return active;
}

// Mean log-spectral distance (dB, 100 Hz to 8 kHz) between clean and processed speech over the
// voiced frames, with the clean spectrum floored 60 dB under its frame peak.
double lsd_db(const Signal& ref, const Signal& y, const std::vector<bool>& active) {
    Fft fft(WINDOW_SIZE);
    std::vector<Complex> a(WINDOW_SIZE), b(WINDOW_SIZE), fa(WINDOW_SIZE), fb(WINDOW_SIZE);
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t f = 1; f < active.size(); ++f) {
        if (!active[f] || (f + 1) * FRAME_SIZE > ref.size()) {
            continue;
        }
        const std::size_t base = (f - 1) * FRAME_SIZE;
        for (std::size_t i = 0; i < WINDOW_SIZE; ++i) {
            const float w =
                0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * (i + 0.5f) / WINDOW_SIZE);
            a[i] = Complex(ref[base + i] * w, 0.0f);
            b[i] = Complex(y[base + i] * w, 0.0f);
        }
        fft.forward(a.data(), fa.data());
        fft.forward(b.data(), fb.data());
        double peak = 0.0;
        for (std::size_t k = 2; k <= 160; ++k) {
            peak = std::max(peak, double(std::norm(fa[k])));
        }
        const double floor = peak * 1e-6 + 1e-3;
        double d = 0.0;
        for (std::size_t k = 2; k <= 160; ++k) {
            const double pa = std::norm(fa[k]) + floor;
            const double pb = std::norm(fb[k]) + floor;
            const double l = 10.0 * std::log10(pa / pb);
            d += l * l;
        }
        sum += std::sqrt(d / 159.0);
        ++count;
    }
    return count ? sum / double(count) : 0.0;
}

double vad_accuracy(const std::vector<float>& prob, const std::vector<bool>& active) {
    std::size_t right = 0;
    const std::size_t n = std::min(prob.size(), active.size());
    for (std::size_t f = 0; f < n; ++f) {
        right += (prob[f] >= 0.5f) == active[f];
    }
    return 100.0 * double(right) / double(n);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SPEECH.s16 NOISE.s16\n", argv[0]);
        return 2;
    }
    Signal speech = read_s16(argv[1]);
    const Signal noise = read_s16(argv[2]);
    if (speech.size() < 10 * WINDOW_SIZE || noise.empty()) {
        std::fprintf(stderr, "cannot read the inputs\n");
        return 1;
    }
    speech.resize(speech.size() / FRAME_SIZE * FRAME_SIZE);
    const std::vector<bool> active = activity(speech);
    double active_energy = 0.0;
    std::size_t active_frames = 0;
    for (std::size_t f = 0; f < active.size(); ++f) {
        if (active[f]) {
            ++active_frames;
            for (std::size_t i = 0; i < FRAME_SIZE; ++i) {
                active_energy += double(speech[f * FRAME_SIZE + i]) * speech[f * FRAME_SIZE + i];
            }
        }
    }
    const double speech_power = active_energy / double(active_frames * FRAME_SIZE);

    // References through each system's own linear front end: ours high-passes its input.
    Signal speech_hp(speech.size());
    HighPass hp;
    hp.run(speech.data(), speech_hp.data(), speech.size());

    std::printf("speech %.1f min, %.0f %% of frames voiced; noise %.1f min\n\n",
                double(speech.size()) / 48000 / 60,
                100.0 * double(active_frames) / double(active.size()),
                double(noise.size()) / 48000 / 60);
    std::printf(
        "| input SNR | SNR gain ours | SNR gain speexdsp | distortion ours | distortion speexdsp | "
        "VAD ours | VAD speexdsp |\n");
    std::printf("|---|---|---|---|---|---|---|\n");

    double ours_seconds = 0.0, speex_seconds = 0.0;
    std::size_t timed_frames = 0;
    std::size_t speex_delay = 0;
    bool delay_known = false;
    for (double snr : {0.0, 5.0, 10.0, 20.0}) {
        Signal n(speech.size());
        const std::size_t offset = static_cast<std::size_t>(snr * 48000 * 7) % noise.size();
        double noise_power = 0.0;
        for (std::size_t i = 0; i < n.size(); ++i) {
            n[i] = noise[(offset + i) % noise.size()];
            noise_power += double(n[i]) * n[i];
        }
        noise_power /= double(n.size());
        const double scale = std::sqrt(speech_power / noise_power * std::pow(10.0, -snr / 10.0));
        Signal x(speech.size()), scaled_noise(speech.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            scaled_noise[i] = static_cast<float>(n[i] * scale);
            x[i] = std::clamp(speech[i] + scaled_noise[i], -32768.0f, 32767.0f);
        }
        if (!delay_known) {
            // Found once on the cleanest mix of the first round: speech plus a little noise.
            Signal probe(speech.size());
            for (std::size_t i = 0; i < probe.size(); ++i) {
                probe[i] = speech[i] + 0.01f * scaled_noise[i];
            }
            std::size_t zero = 0;
            Run raw = run_speex(probe, zero);
            speex_delay = best_lag(speech, raw.out);
            delay_known = true;
        }
        Run ours = run_ours(x);
        Run speex = run_speex(x, speex_delay);
        ours_seconds += ours.seconds;
        speex_seconds += speex.seconds;
        timed_frames += ours.prob.size();

        const double in_ours = snr_db(speech_hp, [&] {
            Signal y(x.size());
            HighPass h;
            h.run(x.data(), y.data(), x.size());
            return y;
        }());
        const double in_speex = snr_db(speech, x);
        std::printf("| %.0f dB | %+.2f dB | %+.2f dB | %.2f dB | %.2f dB | %.1f %% | %.1f %% |\n",
                    snr, snr_db(speech_hp, ours.out) - in_ours,
                    snr_db(speech, speex.out) - in_speex, lsd_db(speech_hp, ours.out, active),
                    lsd_db(speech, speex.out, active), vad_accuracy(ours.prob, active),
                    vad_accuracy(speex.prob, active));
    }
    const double ours_us = 1e6 * ours_seconds / double(timed_frames);
    const double speex_us = 1e6 * speex_seconds / double(timed_frames);
    std::printf("\nspeexdsp output delay: %zu samples\n", speex_delay);
    std::printf(
        "time per 10 ms frame on one core: ours %.1f us (%.2f %% of a core), speexdsp %.1f us "
        "(%.2f %%); ours / speexdsp = %.2f\n",
        ours_us, ours_us / 100.0, speex_us, speex_us / 100.0, ours_us / speex_us);
    return 0;
}
