#include "audio/denoise/network.hpp"

#include <cmath>

#include "audio/denoise/dot.hpp"
#include "base/panic.hpp"

namespace brenvik::audio::denoise {

namespace {

constexpr std::size_t MAX_UNITS = DENOISE_GRU_SIZE;
// Sized for the denoise GRU, 24 + 48 + 42 = 114 values; the noise GRU needs 24 + 24 + 42 = 90 and
// shares the buffer.
constexpr std::size_t MAX_INPUTS = VAD_GRU_SIZE + NOISE_GRU_SIZE + NB_FEATURES;

inline float sigmoid(float x) {
    return 1.0f / (1.0f + std::exp(-x));
}

void dense(const DenseLayer& layer, const float* in, float* out, bool tanh_out) {
    for (std::size_t o = 0; o < layer.outputs; ++o) {
        const float sum = layer.bias[o] + dot(layer.weight + o * layer.inputs, in, layer.inputs);
        out[o] = tanh_out ? std::tanh(sum) : sigmoid(sum);
    }
}

void gru(const GruLayer& layer, const float* in, float* state) {
    const std::size_t n = layer.units;
    float gi[3 * MAX_UNITS];
    float gh[3 * MAX_UNITS];
    // Every row must see the previous state, so all products are finished before the next loop
    // overwrites it in place.
    for (std::size_t o = 0; o < 3 * n; ++o) {
        gi[o] = layer.bias_ih[o] + dot(layer.weight_ih + o * layer.inputs, in, layer.inputs);
        gh[o] = layer.bias_hh[o] + dot(layer.weight_hh + o * n, state, n);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const float r = sigmoid(gi[i] + gh[i]);
        const float z = sigmoid(gi[n + i] + gh[n + i]);
        const float c = std::tanh(gi[2 * n + i] + r * gh[2 * n + i]);
        // A z near 1 keeps the old value: z = 0.75, state 0.4 and c 0.8 give 0.2 + 0.3 = 0.5.
        state[i] = (1.0f - z) * c + z * state[i];
    }
}

}  // namespace

bool model_shapes_match(const Model& m) {
    return m.input_dense.inputs == NB_FEATURES && m.input_dense.outputs == INPUT_DENSE_SIZE &&
           m.vad_gru.inputs == INPUT_DENSE_SIZE && m.vad_gru.units == VAD_GRU_SIZE &&
           m.vad_output.inputs == VAD_GRU_SIZE && m.vad_output.outputs == 1 &&
           m.noise_gru.inputs == INPUT_DENSE_SIZE + VAD_GRU_SIZE + NB_FEATURES &&
           m.noise_gru.units == NOISE_GRU_SIZE &&
           m.denoise_gru.inputs == VAD_GRU_SIZE + NOISE_GRU_SIZE + NB_FEATURES &&
           m.denoise_gru.units == DENOISE_GRU_SIZE && m.denoise_output.inputs == DENOISE_GRU_SIZE &&
           m.denoise_output.outputs == NB_BANDS;
}

Network::Network(const Model& model) : model_(model) {
    if (!model_shapes_match(model)) {
        panic("the noise suppressor's model does not fit its features");
    }
}

void Network::run(const Features& features, Bands& gains, float& vad) {
    float dense_out[INPUT_DENSE_SIZE];
    dense(model_.input_dense, features.data(), dense_out, true);
    gru(model_.vad_gru, dense_out, vad_state_.data());
    dense(model_.vad_output, vad_state_.data(), &vad, false);

    float in[MAX_INPUTS];
    std::size_t k = 0;
    // The order must match the weight columns; vad_state_ already holds this frame's update.
    for (float v : dense_out) in[k++] = v;
    for (float v : vad_state_) in[k++] = v;
    for (float v : features) in[k++] = v;
    gru(model_.noise_gru, in, noise_state_.data());

    k = 0;
    for (float v : vad_state_) in[k++] = v;
    for (float v : noise_state_) in[k++] = v;
    for (float v : features) in[k++] = v;
    gru(model_.denoise_gru, in, denoise_state_.data());

    dense(model_.denoise_output, denoise_state_.data(), gains.data(), false);
}

}  // namespace brenvik::audio::denoise
