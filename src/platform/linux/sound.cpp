/*
 * Plays a WAV image held in memory through PulseAudio's blocking simple API. The image is parsed
 * first, so a malformed or unsupported one is refused before the sound server is contacted.
 * Parsing yields a sample format and a view of the samples, which go to the server unconverted.
 * The calling thread is held until the sound has played out or a call fails.
 */
#include "platform/sound.hpp"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

namespace brenvik::platform {

namespace {

uint16_t read_u16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
// Little-endian, whatever the host: 44 AC 00 00 gives 44100. The caller must have checked that
// four bytes exist at `at`, since the span does not.
uint32_t read_u32(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

struct WavView {
    // `data` borrows from the image passed to parse_wav, so that image must outlive the view.
    pa_sample_spec format{};
    std::span<const uint8_t> data;
};

std::optional<pa_sample_format_t> sample_format(uint16_t tag, uint16_t bits) {
    constexpr uint16_t pcm = 1, ieee_float = 3;
    if (tag == pcm && bits == 8) return PA_SAMPLE_U8;
    if (tag == pcm && bits == 16) return PA_SAMPLE_S16LE;
    if (tag == pcm && bits == 24) return PA_SAMPLE_S24LE;
    if (tag == pcm && bits == 32) return PA_SAMPLE_S32LE;
    if (tag == ieee_float && bits == 32) return PA_SAMPLE_FLOAT32LE;
    return std::nullopt;
}

// Walks the RIFF chunks; a data chunk that claims more than the image holds is cut at its end.
Result<WavView> parse_wav(std::span<const uint8_t> image) {
    const auto tag_at = [&](size_t at) {
        return std::string_view(reinterpret_cast<const char*>(image.data()) + at, 4);
    };
    if (image.size() < 12 || tag_at(0) != "RIFF" || tag_at(8) != "WAVE")
        return make_error("the sound is not a WAV file");
    std::optional<pa_sample_spec> declared;
    size_t at = 12;
    // A full chunk header must fit, which also keeps `image.size() - body` below from wrapping.
    // Fewer than 8 trailing bytes are ignored.
    while (at + 8 <= image.size()) {
        const std::string_view id = tag_at(at);
        const size_t size = read_u32(image, at + 4);
        const size_t body = at + 8;
        const size_t available = std::min(size, image.size() - body);
        if (id == "fmt ") {
            // The fields read below end at byte 15 of the body; any extension after them is
            // skipped.
            if (available < 16) return make_error("the WAV format chunk is too short");
            const uint16_t tag = read_u16(image, body);
            const uint16_t channels = read_u16(image, body + 2);
            const uint32_t rate = read_u32(image, body + 4);
            const uint16_t bits = read_u16(image, body + 14);
            const auto format = sample_format(tag, bits);
            if (!format)
                return make_error("WAV format {} with {} bits is not supported", tag, bits);
            pa_sample_spec s{*format, rate, static_cast<uint8_t>(channels)};
            // The count was narrowed to 8 bits above, so 258 channels would pass as 2 without the
            // first test.
            if (channels > 255 || !pa_sample_spec_valid(&s))
                return make_error("WAV with {} channels at {} Hz is not supported", channels, rate);
            declared = s;
        } else if (id == "data") {
            if (!declared) return make_error("the WAV data comes before its format");
            // The format was validated, so the frame size is not zero. A partial last frame is
            // dropped: 1003 bytes of 16-bit stereo, 4 bytes a frame, become 1000.
            const size_t frame = pa_frame_size(&*declared);
            return WavView{*declared, image.subspan(body, available - available % frame)};
        }
        // Chunks are padded to an even length.
        at = body + size + (size & 1);
    }
    return make_error("the WAV file has no data");
}

struct SimpleFree {
    void operator()(pa_simple* s) const { pa_simple_free(s); }
};

}  // namespace

Result<void> play_wav(std::span<const uint8_t> image) {
    const WavView wav = BRENVIK_TRY(parse_wav(image));
    int error = 0;
    std::unique_ptr<pa_simple, SimpleFree> stream(
        pa_simple_new(nullptr, "brenvik", PA_STREAM_PLAYBACK, nullptr, "confirmation sound",
                      &wav.format, nullptr, nullptr, &error));
    if (!stream) return make_error("the sound server cannot play: {}", pa_strerror(error));
    if (!wav.data.empty() &&
        pa_simple_write(stream.get(), wav.data.data(), wav.data.size(), &error) < 0)
        return make_error("the sound could not be played: {}", pa_strerror(error));
    // A write returns once the samples are queued; freeing the stream without draining it would
    // cut off the end.
    if (pa_simple_drain(stream.get(), &error) < 0)
        return make_error("the sound could not be played to its end: {}", pa_strerror(error));
    return {};
}

}  // namespace brenvik::platform
