#pragma once
// The recurrent network that turns the features into 22 band gains and a voice probability.
// Its GRUs follow the "reset after" formulation the trainer uses:
//   r = σ(W_r x + b_ir + U_r h + b_hr), z = σ(W_z x + b_iz + U_z h + b_hz),
//   n = tanh(W_n x + b_in + r ⊙ (U_n h + b_hn)), h' = (1 − z) ⊙ n + z ⊙ h,
// with the gate rows stored in the order r, z, n and every matrix row-major (output-major).

#include <array>
#include <cstddef>
#include <memory>

#include "audio/denoise/dsp.hpp"

namespace brenvik::audio::denoise {

struct DenseLayer {
    std::size_t inputs;
    std::size_t outputs;
    const float* weight;  // outputs × inputs
    const float* bias;    // outputs
};

struct GruLayer {
    std::size_t inputs;
    std::size_t units;
    const float* weight_ih;  // 3 units × inputs
    const float* weight_hh;  // 3 units × units
    const float* bias_ih;    // 3 units
    const float* bias_hh;    // 3 units
};

inline constexpr std::size_t INPUT_DENSE_SIZE = 24;
inline constexpr std::size_t VAD_GRU_SIZE = 24;
inline constexpr std::size_t NOISE_GRU_SIZE = 48;
inline constexpr std::size_t DENOISE_GRU_SIZE = 96;

struct Model {
    DenseLayer input_dense;     // features → 24, tanh
    GruLayer vad_gru;           // 24 → 24
    DenseLayer vad_output;      // 24 → 1, sigmoid
    GruLayer noise_gru;         // [input_dense, vad_gru, features] → 48
    GruLayer denoise_gru;       // [vad_gru, noise_gru, features] → 96
    DenseLayer denoise_output;  // 96 → 22, sigmoid
};

// The compiled-in model, trained by the project's own tool.
extern const Model MODEL;

// A suppressor state running the given model, which must outlive it.
std::unique_ptr<Suppressor> make_suppressor(const Model& model);

// Checks the layer sizes against the features and the band count.
bool model_shapes_match(const Model& model);

class Network {
  public:
    explicit Network(const Model& model);

    // One frame; the recurrent states carry over to the next call.
    void run(const Features& features, Bands& gains, float& vad);

  private:
    const Model& model_;
    std::array<float, VAD_GRU_SIZE> vad_state_{};
    std::array<float, NOISE_GRU_SIZE> noise_state_{};
    std::array<float, DENOISE_GRU_SIZE> denoise_state_{};
};

}  // namespace brenvik::audio::denoise
