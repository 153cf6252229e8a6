/*
 * Checks the two built-in sound clips against fixed expectations. Each test first compares the
 * size, the chunk tags and the header fields at their byte offsets, then decodes the samples and
 * measures them over time ranges. Those ranges are turned from seconds into sample indexes, so the
 * measurements depend on the rate and channel count checked in the header.
 */
#include "notify/clips.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "notify/wav_fixture.hpp"

namespace brenvik::notify {
namespace {

using namespace testing;

struct Field {
    size_t at;
    uint32_t value;
    int bytes;
};

void expect_fields(std::span<const uint8_t> clip, const std::vector<Field>& fields) {
    for (const auto& f : fields) {
        const uint32_t got = f.bytes == 2 ? u16(clip, f.at) : u32(clip, f.at);
        EXPECT_EQ(got, f.value) << "at offset " << f.at;
    }
}

// The end is clamped to the sample count, and an empty range gives 0. Working in int keeps the
// absolute value of -32768 in range.
int peak(const std::vector<int16_t>& s, size_t from, size_t to) {
    int p = 0;
    for (size_t i = from; i < std::min(to, s.size()); ++i) p = std::max(p, std::abs(int{s[i]}));
    return p;
}

// Zero crossings per sample over a range: a higher pitch crosses more often.
double crossing_rate(const std::vector<int16_t>& s, size_t from, size_t to) {
    int n = 0;
    // A zero sample counts as positive, so silence adds no crossings. The end is not clamped here:
    // it must lie within the samples and above the start.
    for (size_t i = from + 1; i < to; ++i) n += (s[i - 1] < 0) != (s[i] < 0);
    return static_cast<double>(n) / static_cast<double>(to - from);
}

// The sizes fit together: 10,628 bytes less the 44 before the samples are 10,584, or 5,292 samples
// of two bytes, which is 0.24 s at 22,050 per second. The RIFF size leaves out its own 8-byte
// header, hence 10,620.
TEST(Clips, ConfirmationIsTwoRisingBurstsOfMonoPcm) {
    const auto clip = CONFIRMATION_CLIP;
    ASSERT_EQ(clip.size(), 10'628u);
    EXPECT_EQ(tag(clip, 0), "RIFF");
    EXPECT_EQ(tag(clip, 8), "WAVE");
    EXPECT_EQ(tag(clip, 12), "fmt ");
    EXPECT_EQ(tag(clip, 36), "data");
    expect_fields(clip, {{4, 10'620, 4},
                         {16, 16, 4},
                         {20, 1, 2},
                         {22, 1, 2},
                         {24, 22'050, 4},
                         {28, 44'100, 4},
                         {32, 2, 2},
                         {34, 16, 2},
                         {40, 10'584, 4}});

    const auto s = samples(clip, 44);
    ASSERT_EQ(s.size(), 5'292u);
    const size_t rate = 22'050;
    // Sound for about 0.14 s, at about 78 % of full scale, then silence to the end.
    EXPECT_NEAR(peak(s, 0, s.size()) / 32768.0, 0.78, 0.01);
    EXPECT_EQ(peak(s, rate * 15 / 100, s.size()), 0);
    EXPECT_GT(peak(s, rate * 12 / 100, rate * 14 / 100), 0);
    // Two bursts with a quiet gap between them, the second higher.
    const size_t gap_from = rate * 62 / 1000, gap_to = rate * 75 / 1000;
    EXPECT_EQ(peak(s, gap_from, gap_to), 0);
    EXPECT_GT(peak(s, 0, gap_from), 10'000);
    EXPECT_GT(peak(s, gap_to, s.size()), 10'000);
    EXPECT_GT(crossing_rate(s, gap_to, rate * 14 / 100), 1.3 * crossing_rate(s, 0, gap_from));
}

// The LIST chunk moves the samples from 44 to 78. Its size of 26 is INFO (4), the sub-chunk header
// (8) and 14 bytes of name, so the data tag lands at 70.
TEST(Clips, BonusIsAFadingStereoSoundWithItsSoftwareName) {
    const auto clip = BONUS_CLIP;
    ASSERT_EQ(clip.size(), 141'198u);
    EXPECT_EQ(tag(clip, 0), "RIFF");
    EXPECT_EQ(tag(clip, 8), "WAVE");
    EXPECT_EQ(tag(clip, 12), "fmt ");
    EXPECT_EQ(tag(clip, 36), "LIST");
    EXPECT_EQ(tag(clip, 44), "INFO");
    EXPECT_EQ(tag(clip, 48), "ISFT");
    EXPECT_EQ(tag(clip, 70), "data");
    expect_fields(clip, {{4, 141'190, 4},
                         {16, 16, 4},
                         {20, 1, 2},
                         {22, 2, 2},
                         {24, 44'100, 4},
                         {28, 176'400, 4},
                         {32, 4, 2},
                         {34, 16, 2},
                         {40, 26, 4},
                         {52, 14, 4},
                         {74, 141'120, 4}});
    // The software name fills the sub-chunk and ends with its NUL.
    EXPECT_EQ(clip[69], 0);
    EXPECT_NE(clip[56], 0);

    const auto s = samples(clip, 78);
    ASSERT_EQ(s.size(), 2u * 35'280);
    const size_t rate = 44'100;
    // Two samples make one stereo frame, so the factor of 2 keeps each index on the first channel.
    const auto at = [&](double seconds) { return 2 * static_cast<size_t>(seconds * rate); };
    EXPECT_EQ(peak(s, 0, s.size()), 10'362);
    EXPECT_EQ(peak(s, at(0.1), at(0.3)), 10'362);
    EXPECT_LT(peak(s, 0, at(0.05)), 10'362 * 6 / 10);
    EXPECT_LT(peak(s, at(0.5), at(0.55)), 10'362 / 4);
    EXPECT_LT(peak(s, at(0.7), s.size()), 10'362 / 50);
    EXPECT_EQ(s[s.size() - 1], 0);
    // The two sides are different sounds.
    int differing = 0;
    for (size_t i = at(0.1); i < at(0.3); i += 2) differing += std::abs(s[i] - s[i + 1]) > 500;
    // The range holds about 8,820 frames, and more than 4,410 of them, half, must differ by over
    // 500.
    EXPECT_GT(differing, static_cast<int>(0.1 * rate));
}

}  // namespace
}  // namespace brenvik::notify
