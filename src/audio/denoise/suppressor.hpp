#pragma once
// The speech noise suppressor as the microphone processing sees it: frames of 480 values at 16-bit
// sample scale in and out, the output lagging the input by exactly one frame.

#include <memory>
#include <span>

namespace brenvik::audio::denoise {

inline constexpr std::size_t FRAME_SIZE = 480;

class Suppressor {
  public:
    virtual ~Suppressor() = default;

    // Writes the denoised frame belonging to the input of the previous call and returns the voice
    // probability (0 to 1) of this call's input.
    virtual float process(std::span<const float, FRAME_SIZE> input,
                          std::span<float, FRAME_SIZE> output) = 0;
};

// A fresh state of the project's own suppressor with its compiled-in model.
std::unique_ptr<Suppressor> make_suppressor();

}  // namespace brenvik::audio::denoise
