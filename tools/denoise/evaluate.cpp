// Compares the project's noise suppressor with the speexdsp preprocessor on held-out speech mixed
// with held-out noise at several SNRs, and times both on the same input.
//
// denoise_evaluate SPEECH.s16 NOISE.s16   (raw 16-bit mono, 48 kHz)
//
// Per SNR it prints for both: the SNR gain (output against the clean speech, minus the input's),
// the log-spectral distance to the clean speech in speech frames (speech distortion, lower is
// better), the gain of the speech in the output, the noise removed in speech pauses and the share
// of frames whose voice decision (probability >= 0.5) matches the clean speech's activity. On the
// clean speech alone: the speech lost, the output's SNR against the input and the distortion, the
// same by loudness (10 dB bands below the utterance's loud frames), and the share of speech frames
// that the voice gate at "medium" leaves open.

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
#include "audio/mic_processor.hpp"

using namespace brenvik::audio::denoise;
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

double frame_energy(const Signal& s, std::size_t f) {
    double e = 0.0;
    for (std::size_t i = 0; i < FRAME_SIZE; ++i) {
        e += double(s[f * FRAME_SIZE + i]) * s[f * FRAME_SIZE + i];
    }
    return e;
}

// How far (dB) each frame of clean speech lies below the loud frames of its utterance: the
// loudest 3-frame average within a second around it. Digital silence is infinitely far.
std::vector<double> below_loud_db(const Signal& s) {
    const std::size_t frames = s.size() / FRAME_SIZE;
    std::vector<double> e(frames), smooth(frames), below(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        e[f] = frame_energy(s, f);
    }
    for (std::size_t f = 0; f < frames; ++f) {
        smooth[f] = (e[f] + e[f ? f - 1 : f] + e[f + 1 < frames ? f + 1 : f]) / 3.0;
    }
    constexpr std::size_t SPAN = 100;
    for (std::size_t f = 0; f < frames; ++f) {
        double loud = 0.0;
        for (std::size_t k = f > SPAN ? f - SPAN : 0; k < std::min(frames, f + SPAN + 1); ++k) {
            loud = std::max(loud, smooth[k]);
        }
        below[f] = e[f] > 0.0 ? 10.0 * std::log10(loud / e[f]) : INFINITY;
    }
    return below;
}

// Frames of clean speech that carry voice: within 40 dB of their utterance's loud frames.
constexpr double ACTIVE_DB = 40.0;

std::vector<bool> activity(const std::vector<double>& below) {
    std::vector<bool> active(below.size());
    for (std::size_t f = 0; f < below.size(); ++f) {
        active[f] = below[f] <= ACTIVE_DB;
    }
    return active;
}

// Frames at least 200 ms away from any voiced frame.
std::vector<bool> pauses(const std::vector<bool>& active) {
    constexpr std::size_t GUARD = 20;
    std::vector<bool> pause(active.size(), true);
    for (std::size_t f = 0; f < active.size(); ++f) {
        if (active[f]) {
            for (std::size_t k = f > GUARD ? f - GUARD : 0;
                 k < std::min(active.size(), f + GUARD + 1); ++k) {
                pause[k] = false;
            }
        }
    }
    return pause;
}

// Energy ratio (dB) of y to x over the selected frames.
double gain_db(const Signal& x, const Signal& y, const std::vector<bool>& frames) {
    double ex = 0.0, ey = 0.0;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        if (frames[f]) {
            ex += frame_energy(x, f);
            ey += frame_energy(y, f);
        }
    }
    return 10.0 * std::log10(std::max(ey, 1e-9) / std::max(ex, 1e-9));
}

using Spectra = std::vector<Complex>;

// Calls fn with the spectra of the reference and the processed signal for every selected frame:
// Hann-windowed 20 ms blocks ending with the frame.
template <typename Fn>
void for_each_spectrum_pair(const Signal& ref, const Signal& y, const std::vector<bool>& frames,
                            Fn fn) {
    Fft fft(WINDOW_SIZE);
    Spectra a(WINDOW_SIZE), b(WINDOW_SIZE), fa(WINDOW_SIZE), fb(WINDOW_SIZE);
    for (std::size_t f = 1; f < frames.size(); ++f) {
        if (!frames[f] || (f + 1) * FRAME_SIZE > ref.size()) {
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
        fn(fa, fb);
    }
}

// Speech lost (dB) over the selected frames of clean speech: the mean of each frame's loss, so
// that soft frames count as much as loud ones; a frame loses at most 60 dB.
double mean_loss_db(const Signal& x, const Signal& y, const std::vector<bool>& frames) {
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        if (frames[f]) {
            const double ex = frame_energy(x, f);
            const double ey = std::max(frame_energy(y, f), ex * 1e-6);
            sum += 10.0 * std::log10(std::max(ex, 1e-9) / std::max(ey, 1e-9));
            ++n;
        }
    }
    return n ? sum / double(n) : 0.0;
}

// Gain (dB) of the clean speech within the output over the voiced frames: the projection of the
// output's spectrum on the speech's, bin by bin, so that the noise left in does not count.
double speech_gain_db(const Signal& ref, const Signal& y, const std::vector<bool>& active) {
    double cross = 0.0, power = 0.0;
    for_each_spectrum_pair(ref, y, active, [&](const Spectra& fa, const Spectra& fb) {
        for (std::size_t k = 1; k <= FRAME_SIZE; ++k) {
            cross += double(fb[k].real()) * fa[k].real() + double(fb[k].imag()) * fa[k].imag();
            power += std::norm(fa[k]);
        }
    });
    return 20.0 * std::log10(std::max(cross, 1e-9) / std::max(power, 1e-9));
}

// Plays the given voice probabilities through the microphone processing at "medium" and returns
// the gate's mean gain over each frame, aligned with the input frames. The stand-in suppressor
// writes full-scale values, so the processing's output is the gate gain itself.
std::vector<float> gate_gains(const std::vector<float>& prob) {
    class Scripted final : public Suppressor {
      public:
        explicit Scripted(const std::vector<float>& p) : p_(p) {}
        float process(std::span<const float, FRAME_SIZE>,
                      std::span<float, FRAME_SIZE> out) override {
            std::fill(out.begin(), out.end(), 32768.0f);
            return next_ < p_.size() ? p_[next_++] : 0.0f;
        }

      private:
        const std::vector<float>& p_;
        std::size_t next_ = 0;
    };
    auto mic = brenvik::audio::MicProcessor::create(brenvik::NoiseReduction::Medium,
                                                    std::make_unique<Scripted>(prob));
    std::vector<float> gain(prob.size(), 0.0f);
    const std::vector<float> packet(2 * FRAME_SIZE, 0.0f);
    for (std::size_t f = 0; f < prob.size(); ++f) {
        const auto out = mic->process(static_cast<std::int64_t>(f * FRAME_SIZE), packet);
        const std::size_t values = out.values.size();
        for (std::size_t i = 0; i < values; i += 2) {
            const auto frame = (static_cast<std::size_t>(out.position) + i / 2) / FRAME_SIZE;
            if (frame < gain.size()) {
                gain[frame] += out.values[i] / float(FRAME_SIZE);
            }
        }
    }
    return gain;
}

// Mean log-spectral distance (dB, 100 Hz to 8 kHz) between clean and processed speech over the
// voiced frames, with the clean spectrum floored 60 dB under its frame peak.
double lsd_db(const Signal& ref, const Signal& y, const std::vector<bool>& active) {
    double sum = 0.0;
    std::size_t count = 0;
    for_each_spectrum_pair(ref, y, active, [&](const Spectra& fa, const Spectra& fb) {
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
    });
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

// Share (%) of the selected frames whose value is at least the threshold.
double share_at_least(const std::vector<float>& v, const std::vector<bool>& frames,
                      float threshold) {
    std::size_t n = 0, yes = 0;
    for (std::size_t f = 0; f < std::min(v.size(), frames.size()); ++f) {
        if (frames[f]) {
            ++n;
            yes += v[f] >= threshold;
        }
    }
    return n ? 100.0 * double(yes) / double(n) : 0.0;
}

Signal high_passed(const Signal& x) {
    Signal y(x.size());
    HighPass h;
    h.run(x.data(), y.data(), x.size());
    return y;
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
    const std::vector<double> below = below_loud_db(speech);
    const std::vector<bool> active = activity(below);
    const std::vector<bool> pause = pauses(active);
    double active_energy = 0.0;
    std::size_t active_frames = 0;
    for (std::size_t f = 0; f < active.size(); ++f) {
        if (active[f]) {
            ++active_frames;
            active_energy += frame_energy(speech, f);
        }
    }
    const double speech_power = active_energy / double(active_frames * FRAME_SIZE);

    // References through each system's own linear front end: ours high-passes its input.
    const Signal speech_hp = high_passed(speech);

    std::printf(
        "speech %.1f min, %.0f %% of frames voiced (within %.0f dB of their utterance's "
        "loud frames), %.0f %% pauses; noise %.1f min\n\n",
        double(speech.size()) / 48000 / 60, 100.0 * double(active_frames) / double(active.size()),
        ACTIVE_DB,
        100.0 * double(std::count(pause.begin(), pause.end(), true)) / double(pause.size()),
        double(noise.size()) / 48000 / 60);

    // speexdsp's delay, found on the clean speech plus a trace of noise.
    std::size_t speex_delay = 0;
    {
        Signal probe(speech.size());
        for (std::size_t i = 0; i < probe.size(); ++i) {
            probe[i] = speech[i] + 0.01f * noise[i % noise.size()];
        }
        std::size_t zero = 0;
        speex_delay = best_lag(speech, run_speex(probe, zero).out);
    }

    std::printf(
        "| input SNR | SNR gain ours / speexdsp | distortion | speech gain | noise removed in "
        "pauses | VAD accuracy |\n");
    std::printf("|---|---|---|---|---|---|\n");
    double ours_seconds = 0.0, speex_seconds = 0.0;
    std::size_t timed_frames = 0;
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
        Signal x(speech.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] = std::clamp(speech[i] + static_cast<float>(n[i] * scale), -32768.0f, 32767.0f);
        }
        const Signal x_hp = high_passed(x);
        Run ours = run_ours(x);
        Run speex = run_speex(x, speex_delay);
        ours_seconds += ours.seconds;
        speex_seconds += speex.seconds;
        timed_frames += ours.prob.size();

        std::printf(
            "| %.0f dB | %+.2f / %+.2f dB | %.2f / %.2f dB | %+.2f / %+.2f dB | %.1f / %.1f dB | "
            "%.1f / %.1f %% |\n",
            snr, snr_db(speech_hp, ours.out) - snr_db(speech_hp, x_hp),
            snr_db(speech, speex.out) - snr_db(speech, x), lsd_db(speech_hp, ours.out, active),
            lsd_db(speech, speex.out, active), speech_gain_db(speech_hp, ours.out, active),
            speech_gain_db(speech, speex.out, active), -gain_db(x_hp, ours.out, pause),
            -gain_db(x, speex.out, pause), vad_accuracy(ours.prob, active),
            vad_accuracy(speex.prob, active));
    }

    // The clean speech alone: whatever comes off is speech lost.
    const Run ours = run_ours(speech);
    const Run speex = run_speex(speech, speex_delay);
    const std::vector<float> ours_gate = gate_gains(ours.prob);
    const std::vector<float> speex_gate = gate_gains(speex.prob);
    std::printf("\nClean speech alone, ours / speexdsp:\n\n");
    std::printf(
        "| speech lost | output SNR against the input | distortion | gate at \"medium\" "
        "open on speech frames |\n");
    std::printf("|---|---|---|---|\n");
    std::printf("| %.2f / %.2f dB | %.1f / %.1f dB | %.2f / %.2f dB | %.1f / %.1f %% |\n",
                mean_loss_db(speech_hp, ours.out, active), mean_loss_db(speech, speex.out, active),
                snr_db(speech_hp, ours.out), snr_db(speech, speex.out),
                lsd_db(speech_hp, ours.out, active), lsd_db(speech, speex.out, active),
                share_at_least(ours_gate, active, 0.5f), share_at_least(speex_gate, active, 0.5f));

    std::printf("\nClean speech by loudness, ours / speexdsp:\n\n");
    std::printf(
        "| below the loud frames | share of speech frames | speech lost | voice "
        "probability >= 0.5 | gate open |\n");
    std::printf("|---|---|---|---|---|\n");
    for (int band = 0; band < 4; ++band) {
        std::vector<bool> in_band(below.size());
        for (std::size_t f = 0; f < below.size(); ++f) {
            in_band[f] = below[f] >= 10.0 * band && below[f] < 10.0 * (band + 1);
        }
        std::printf(
            "| %d-%d dB | %.1f %% | %.2f / %.2f dB | %.1f / %.1f %% | %.1f / %.1f %% |\n",
            10 * band, 10 * (band + 1),
            100.0 * double(std::count(in_band.begin(), in_band.end(), true)) /
                double(active_frames),
            mean_loss_db(speech_hp, ours.out, in_band), mean_loss_db(speech, speex.out, in_band),
            share_at_least(ours.prob, in_band, 0.5f), share_at_least(speex.prob, in_band, 0.5f),
            share_at_least(ours_gate, in_band, 0.5f), share_at_least(speex_gate, in_band, 0.5f));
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
