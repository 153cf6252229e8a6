/*
 * Checks that play_wav returns an error naming the cause, both for images damaged in the header
 * and for an intact clip when PULSE_SERVER points at a socket that does not exist.
 */
#include "platform/sound.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "notify/clips.hpp"

namespace brenvik::platform {
namespace {

TEST(PlayWav, RefusesImagesItCannotPlay) {
    auto riff = std::vector<uint8_t>(notify::CONFIRMATION_CLIP.begin(),
                                     notify::CONFIRMATION_CLIP.begin() + 44);
    // In the 44-byte header, byte 20 is the low byte of the format code and byte 36 starts the
    // "data" chunk name, so each copy breaks a single check.
    auto adpcm = riff;
    adpcm[20] = 2;
    auto no_data = riff;
    no_data[36] = 'D';
    struct Case {
        std::vector<uint8_t> image;
        std::string error;
    };
    const Case cases[] = {
        {{}, "the sound is not a WAV file"},
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, "the sound is not a WAV file"},
        {adpcm, "WAV format 2 with 16 bits is not supported"},
        {no_data, "the WAV file has no data"},
    };
    for (const auto& c : cases) {
        auto r = play_wav(c.image);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().chain(), c.error);
    }
}

TEST(PlayWav, NoSoundServerIsAnError) {
    ::setenv("PULSE_SERVER", "unix:/nonexistent/brenvik-no-server", 1);
    auto r = play_wav(notify::CONFIRMATION_CLIP);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().chain().starts_with("the sound server cannot play: "))
        << r.error().chain();
}

}  // namespace
}  // namespace brenvik::platform
