#include "notify/sound.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/thread.hpp"
#include "log/log.hpp"
#include "notify/clips.hpp"
#include "platform/sound.hpp"

namespace brenvik::notify {

std::atomic<uint64_t> sound_generation{0};

namespace {

// The first offset at which `tag` starts, looking at offsets 0 to size - 4 only.
std::optional<size_t> find_tag(std::span<const uint8_t> image, std::string_view tag) {
    // Adding to the offset rather than subtracting from the size keeps an image under four bytes
    // from wrapping around.
    for (size_t i = 0; i + 4 <= image.size(); ++i)
        if (std::equal(tag.begin(), tag.end(), image.begin() + static_cast<ptrdiff_t>(i),
                       [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
            return i;
    return std::nullopt;
}

uint16_t u16_at(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

void play_with_system(std::span<const uint8_t> image) {
    // Like a clip the system cannot play: no sound, no message.
    (void)platform::play_wav(image);
}

}  // namespace

std::vector<uint8_t> scale_wav_volume(std::span<const uint8_t> image, uint32_t volume) {
    std::vector<uint8_t> copy(image.begin(), image.end());
    if (copy.size() < 4) return copy;
    const auto fmt = find_tag(image, "fmt ");
    // The length test comes first so that both reads stay inside the image. Past the tag and the
    // chunk size, the format code lies at offset 8 and the bits per sample at 22.
    const bool pcm16 = fmt && *fmt + 24 <= copy.size() && u16_at(image, *fmt + 8) == 1 &&
                       u16_at(image, *fmt + 22) == 16;
    const auto data = find_tag(image, "data");
    if (!data || !pcm16 || *data + 8 > copy.size()) return copy;
    const int32_t m = static_cast<int32_t>(std::min<uint32_t>(volume, 100));
    for (size_t at = *data + 8; at + 2 <= copy.size(); at += 2) {
        const int32_t s = static_cast<int16_t>(u16_at(copy, at));
        // The product fits in 32 bits, at most 32,768 * 100 in magnitude, and division truncates
        // toward zero: -101 at 50 percent gives -50.
        const auto scaled = static_cast<uint16_t>(static_cast<int16_t>(s * m / 100));
        copy[at] = static_cast<uint8_t>(scaled);
        copy[at + 1] = static_cast<uint8_t>(scaled >> 8);
    }
    return copy;
}

void sound_thread(const SoundJob& job, const WavPlayer& play) {
    const WavPlayer player = play ? play : WavPlayer(play_with_system);
    if (sound_generation.load() != job.generation) return;
    player(scale_wav_volume(CONFIRMATION_CLIP, job.volume));
    if (job.bonus == BonusClip::Skip) return;
    if (sound_generation.load() != job.generation) return;
    player(scale_wav_volume(BONUS_CLIP, job.volume));
}

void play_sound(uint32_t volume, BonusClip bonus) {
    const SoundJob job{sound_generation.fetch_add(1) + 1, volume, bonus};
    try {
        spawn_detached("", [job] { sound_thread(job); });
    } catch (const std::system_error& e) {
        log::warn("brenvik::notify", "the sound thread could not be started: {}", e.what());
    }
}

}  // namespace brenvik::notify
