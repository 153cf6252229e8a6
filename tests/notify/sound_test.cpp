#include "notify/sound.hpp"

#include <gtest/gtest.h>

#include "notify/clips.hpp"
#include "notify/wav_fixture.hpp"

namespace brenvik::notify {
namespace {

using namespace testing;

// A 16-bit PCM image: "fmt " at 12, "data" at 36, then the samples; `tail` adds raw bytes.
std::vector<uint8_t> pcm_image(std::vector<int16_t> pcm, uint16_t format_tag = 1,
                               uint16_t bits = 16, std::vector<uint8_t> tail = {}) {
    std::vector<uint8_t> b;
    const auto put = [&](std::string_view s) { b.insert(b.end(), s.begin(), s.end()); };
    const auto put16 = [&](uint16_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    };
    const auto put32 = [&](uint32_t v) {
        put16(static_cast<uint16_t>(v));
        put16(static_cast<uint16_t>(v >> 16));
    };
    put("RIFF");
    put32(static_cast<uint32_t>(36 + pcm.size() * 2));
    put("WAVE");
    put("fmt ");
    put32(16);
    put16(format_tag);
    put16(1);
    put32(22'050);
    put32(44'100);
    put16(2);
    put16(bits);
    put("data");
    put32(static_cast<uint32_t>(pcm.size() * 2));
    for (int16_t s : pcm) put16(static_cast<uint16_t>(s));
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

TEST(ScaleWavVolume, ScalesEverySampleTowardZero) {
    const std::vector<int16_t> pcm = {25'599, -24'575, -1, 1, 32'767, -32'768, 0, 100};
    struct Case {
        uint32_t volume;
        std::vector<int16_t> expected;
    };
    const Case cases[] = {
        {15, {3'839, -3'686, 0, 0, 4'915, -4'915, 0, 15}},
        {50, {12'799, -12'287, 0, 0, 16'383, -16'384, 0, 50}},
        {0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {100, pcm},
        {250, pcm},
    };
    const auto image = pcm_image(pcm);
    for (const auto& c : cases) {
        const auto scaled = scale_wav_volume(image, c.volume);
        ASSERT_EQ(scaled.size(), image.size());
        EXPECT_TRUE(std::equal(image.begin(), image.begin() + 44, scaled.begin()))
            << "header changed at volume " << c.volume;
        EXPECT_EQ(samples(scaled, 44), c.expected) << "volume " << c.volume;
    }
}

TEST(ScaleWavVolume, LeavesWhatIsNotSixteenBitPcmUnchanged) {
    std::vector<uint8_t> no_fmt = pcm_image({1000, 2000});
    no_fmt[12] = 'F';
    std::vector<uint8_t> no_data = pcm_image({1000, 2000});
    no_data[36] = 'D';
    // "fmt " so near the end that its fields do not fit; "data" comes first here.
    std::vector<uint8_t> short_fmt = {'d', 'a', 't', 'a', 0,  0, 0, 0, 0x10, 0x27,
                                      'f', 'm', 't', ' ', 16, 0, 0, 0, 1,    0};
    const std::vector<std::vector<uint8_t>> images = {
        pcm_image({1000, 2000}, 3),     // float
        pcm_image({1000, 2000}, 1, 8),  // 8-bit
        no_fmt,
        no_data,
        short_fmt,
        {'R', 'I', 'F'},
        {},
        // "data" whose header does not fit.
        {'f', 'm', 't', ' ', 16, 0, 0, 0,  1, 0,   1,   0,   0,   0, 0,
         0,   0,   0,   0,   0,  2, 0, 16, 0, 'd', 'a', 't', 'a', 4, 0},
    };
    for (size_t i = 0; i < images.size(); ++i)
        EXPECT_EQ(scale_wav_volume(images[i], 10), images[i]) << "image " << i;
}

TEST(ScaleWavVolume, UsesTheFirstChunksAndIgnoresTheDataSize) {
    // An odd last byte stays; samples past the declared data size are scaled too; a later
    // "fmt " that says float is not looked at.
    auto image = pcm_image({10'000}, 1, 16, {0x10, 0x27, 'f', 'm', 't', ' ', 0x21});
    image[40] = 0;  // data size 0
    const auto scaled = scale_wav_volume(image, 50);
    EXPECT_EQ(samples(scaled, 44), (std::vector<int16_t>{5'000, 5'000, 0x6d66 / 2, 0x2074 / 2}));
    EXPECT_EQ(scaled.back(), 0x21);
}

TEST(SoundThread, NewerRequestStopsTheOlderBeforeItsNextClip) {
    std::vector<std::vector<uint8_t>> played;
    const auto record = [&](std::span<const uint8_t> image) {
        played.emplace_back(image.begin(), image.end());
    };

    sound_generation = 7;
    sound_thread({7, 15, BonusClip::Play}, record);
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0], scale_wav_volume(CONFIRMATION_CLIP, 15));
    EXPECT_EQ(played[1], scale_wav_volume(BONUS_CLIP, 15));

    played.clear();
    sound_thread({7, 100, BonusClip::Skip}, record);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_TRUE(std::equal(played[0].begin(), played[0].end(), CONFIRMATION_CLIP.begin()));

    // A request made while the confirmation clip plays: the bonus clip is not started.
    played.clear();
    sound_thread({7, 15, BonusClip::Play}, [&](std::span<const uint8_t> image) {
        record(image);
        ++sound_generation;
    });
    EXPECT_EQ(played.size(), 1u);

    // A request already overtaken plays nothing.
    played.clear();
    sound_thread({7, 15, BonusClip::Play}, record);
    EXPECT_TRUE(played.empty());
}

}  // namespace
}  // namespace brenvik::notify
