/*
 * Maps configuration words to enum values and back, and compares audio settings. Each enum has one
 * word table that serves both directions with the enumerator's value as the index, so a table must
 * keep the order of its enum.
 */
#include "config/config.hpp"

#include <array>
#include <bit>
#include <utility>

namespace brenvik {
namespace {

template <class E, std::size_t N>
std::optional<E> find_word(const std::array<std::string_view, N>& words, std::string_view word) {
    // The match is exact and case-sensitive: "hevc" sits at index 2 of CODEC_WORDS and gives
    // static_cast<Codec>(2), while "HEVC" gives nullopt.
    for (std::size_t i = 0; i < N; ++i)
        if (words[i] == word) return static_cast<E>(i);
    return std::nullopt;
}

constexpr std::array<std::string_view, 4> CODEC_WORDS = {"auto", "h264", "hevc", "av1"};
constexpr std::array<std::string_view, 4> ENCODER_WORDS = {"auto", "amf", "nvenc", "qsv"};
constexpr std::array<std::string_view, 2> TRACKS_WORDS = {"mixed", "separate"};
constexpr std::array<std::string_view, 5> NOISE_WORDS = {"off", "low", "medium", "high", "max"};

}  // namespace

std::string_view to_word(Codec value) {
    // at() throws std::out_of_range for a value past the table instead of reading beyond it.
    return CODEC_WORDS.at(std::to_underlying(value));
}
std::string_view to_word(Encoder value) {
    return ENCODER_WORDS.at(std::to_underlying(value));
}
std::string_view to_word(Tracks value) {
    return TRACKS_WORDS.at(std::to_underlying(value));
}
std::string_view to_word(NoiseReduction value) {
    return NOISE_WORDS.at(std::to_underlying(value));
}

std::optional<Codec> codec_from_word(std::string_view word) {
    return find_word<Codec>(CODEC_WORDS, word);
}
std::optional<Encoder> encoder_from_word(std::string_view word) {
    return find_word<Encoder>(ENCODER_WORDS, word);
}
std::optional<Tracks> tracks_from_word(std::string_view word) {
    return find_word<Tracks>(TRACKS_WORDS, word);
}
std::optional<NoiseReduction> noise_reduction_from_word(std::string_view word) {
    return find_word<NoiseReduction>(NOISE_WORDS, word);
}

// The gain is compared by its bits, so a NaN equals a copy of itself and unchanged settings
// compare equal; 0.0 and -0.0 count as different.
bool Audio::operator==(const Audio& other) const {
    return system == other.system && mic == other.mic && mic_device == other.mic_device &&
           tracks == other.tracks &&
           std::bit_cast<uint32_t>(mic_gain_db) == std::bit_cast<uint32_t>(other.mic_gain_db) &&
           mic_noise_reduction == other.mic_noise_reduction && bitrate_kbit == other.bitrate_kbit;
}

}  // namespace brenvik
