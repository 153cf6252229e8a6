#pragma once
// The whole configuration of the program: plain values, one section per table of config.toml.
// Defaults live in the member initialisers, so a value-initialised section is its default.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brenvik {

// The default clip file-name pattern, without extension.
inline constexpr std::string_view DEFAULT_FILENAME_PATTERN = "brenvik_%Y-%m-%d_%H-%M-%S";

// The enumerations are one byte each; their numbers are stable (the menu carries them) and their
// words are the lower-case texts of config.toml.
enum class Codec : uint8_t { Auto = 0, H264 = 1, Hevc = 2, Av1 = 3 };
enum class Encoder : uint8_t { Auto = 0, Amf = 1, Nvenc = 2, Qsv = 3 };
enum class Tracks : uint8_t { Mixed = 0, Separate = 1 };
enum class NoiseReduction : uint8_t { Off = 0, Low = 1, Medium = 2, High = 3, Max = 4 };

std::string_view to_word(Codec value);
std::string_view to_word(Encoder value);
std::string_view to_word(Tracks value);
std::string_view to_word(NoiseReduction value);

// Exact, case-sensitive word lookups; nullopt for any other text.
std::optional<Codec> codec_from_word(std::string_view word);
std::optional<Encoder> encoder_from_word(std::string_view word);
std::optional<Tracks> tracks_from_word(std::string_view word);
std::optional<NoiseReduction> noise_reduction_from_word(std::string_view word);

struct General {
    bool start_with_windows = false;  // start at sign-in

    bool operator==(const General&) const = default;
};

struct Hotkeys {
    std::string save = "Alt+F10";       // whole backlog; empty: no hotkey
    std::string save_short = "Alt+F9";  // last `short_clip_length` seconds

    static Hotkeys defaults() { return {}; }
    bool operator==(const Hotkeys&) const = default;
};

struct Output {
    std::string dir;                                               // empty: the default clip folder
    std::string filename = std::string(DEFAULT_FILENAME_PATTERN);  // strftime pattern, no extension

    static Output defaults() { return {}; }
    bool operator==(const Output&) const = default;
};

struct Backlog {
    uint32_t seconds = 120;
    uint32_t short_clip_length = 30;  // seconds

    bool operator==(const Backlog&) const = default;
};

struct Video {
    uint64_t monitor = 0;  // index into the monitor list; 0 is the primary monitor
    uint32_t width = 0;    // pixels; 0: the monitor's size
    uint32_t height = 0;
    uint32_t fps = 60;
    Codec codec = Codec::Auto;
    Encoder encoder = Encoder::Auto;
    uint32_t bitrate_mbit = 20;  // upper limit
    bool cursor = true;

    bool operator==(const Video&) const = default;
};

struct Audio {
    bool system = true;
    bool mic = true;
    std::string mic_device;  // part of the microphone's name; empty: the default input
    Tracks tracks = Tracks::Mixed;
    float mic_gain_db = 0.0f;
    NoiseReduction mic_noise_reduction = NoiseReduction::Low;
    uint32_t bitrate_kbit = 192;  // per track

    // Compares the gain bit for bit, so a NaN gain equals itself.
    bool operator==(const Audio& other) const;
};

struct Notify {
    bool sound = true;
    bool toast = true;
    uint32_t volume = 15;  // percent
    // `sound_file` is accepted in the text and discarded; nothing is stored for it.

    bool operator==(const Notify&) const = default;
};

struct Config {
    General general;
    Hotkeys hotkeys;
    Output output;
    Backlog backlog;
    Video video;
    Audio audio;
    Notify notify;

    static Config defaults() { return {}; }
    bool operator==(const Config&) const = default;
};

}  // namespace brenvik
