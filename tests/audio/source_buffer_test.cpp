// The timeline rules: where appended packets land, and what one block takes out of a source.

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "audio/source_buffer.hpp"

namespace brenvik::audio {
namespace {

// Values counting up from `first`, so a test can tell which of them survived.
std::vector<float> ramp(size_t count, float first = 1.0f) {
    std::vector<float> v(count);
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST(FramePosition, TruncatesTowardZero) {
    const int64_t origin = 5'000'000'000;
    struct Case {
        int64_t ticks_after_origin;
        int64_t frame;
    };
    const Case cases[] = {
        {10'000'000, 48'000},
        {-10'000'000, -48'000},
        {-1, 0},
        {1, 0},
        {208, 0},
        {209, 1},
        {-208, 0},
        {-209, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frame_position(origin + c.ticks_after_origin, origin), c.frame)
            << c.ticks_after_origin;
    }
}

TEST(SourceBufferAppend, PlacesPacketsByTheirPosition) {
    struct Case {
        const char* name;
        bool prefilled;  // 960 values from position 0 (end 480) before the packet
        int64_t position;
        size_t count;         // values in the packet
        int64_t start;        // expected afterwards
        size_t zeros_before;  // silence expected between the old values and the packet
        size_t packet_kept;   // trailing values of the packet that were appended
        size_t old_kept;      // old values still queued (from the end of the old run)
    };
    const Case cases[] = {
        {"empty buffer restarts at the packet", false, 100'000, 960, 100'000, 0, 960, 0},
        {"first packet just before the origin stays there", false, -1'500, 960, -1'500, 0, 960, 0},
        {"first packet just after the origin stays there", false, 1'000, 960, 1'000, 0, 960, 0},
        {"gap inside tolerance is ignored", true, 480 + 1'000, 960, 0, 0, 960, 960},
        {"gap at tolerance is ignored", true, 480 + 1'920, 960, 0, 0, 960, 960},
        {"gap beyond tolerance is silence", true, 480 + 2'001, 960, 0, 4'002, 960, 960},
        {"overlap at tolerance is ignored", true, 480 - 1'920, 960, 0, 0, 960, 960},
        {"overlap inside the run adds nothing", true, 480 - 2'000, 960, 0, 0, 0, 960},
        {"overlap trims the packet's head", true, 480 - 2'000, 8'000, 0, 0, 4'000, 960},
        {"ten second gap restarts", true, 480 + 480'000, 960, 480 + 480'000, 0, 960, 0},
        // 960 + 959,998 + 960 values: the cap drops 1,918 old values (959 frames).
        {"longest gap is filled then capped", true, 480 + 479'999, 960, 959, 959'998 - 958, 960, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SourceBuffer buffer(1.0f);
        const auto old = ramp(960, 1.0f);
        if (c.prefilled) buffer.append(0, old);
        const auto packet = ramp(c.count, -1.0f - static_cast<float>(c.count));
        buffer.append(c.position, packet);

        EXPECT_EQ(buffer.start(), c.start);
        const auto q = buffer.samples();
        ASSERT_EQ(q.size(), c.old_kept + c.zeros_before + c.packet_kept);
        std::vector<float> expected(old.end() - static_cast<ptrdiff_t>(c.old_kept), old.end());
        expected.insert(expected.end(), c.zeros_before, 0.0f);
        expected.insert(expected.end(), packet.end() - static_cast<ptrdiff_t>(c.packet_kept),
                        packet.end());
        EXPECT_TRUE(std::equal(q.begin(), q.end(), expected.begin()));
    }
}

TEST(SourceBufferAppend, CapKeepsTheNewestTenSeconds) {
    SourceBuffer buffer(1.0f);
    buffer.append(0, ramp(900'000));
    buffer.append(450'000, ramp(100'000, 900'001.0f));  // leaves 1,000,000 values
    EXPECT_EQ(buffer.size(), SourceBuffer::MAX_VALUES);
    EXPECT_EQ(buffer.start(), 20'000);
    EXPECT_EQ(buffer.samples().front(), 40'001.0f);
    EXPECT_EQ(buffer.samples().back(), 1'000'000.0f);
}

struct MixCase {
    const char* name;
    int64_t source_position;  // where the source's values were appended (-1: nothing appended)
    size_t source_values;
    float value;
    int64_t block_position;
    size_t first_filled;  // block values before this get nothing
    size_t filled;        // then this many get value x gain
    int64_t start_after;
    size_t left_after;
};

TEST(MixSourceInto, TakesOneBlockOfTheTimeline) {
    constexpr size_t F = 1'024;
    const MixCase cases[] = {
        // (an empty buffer only restarts beyond the 40 ms tolerance, hence the offsets)
        {"timeline begins inside the block", 100'100, 4'000, 0.5f, 100'000, 200, 2 * F - 200,
         101'024, 4'000 - (2 * F - 200)},
        {"late frames are dropped first", 0, 4'000, 0.5f, 10, 0, 2 * F, 10 + 1'024,
         4'000 - 20 - 2 * F},
        {"too few values leave silence at the end", 0, 100, 0.5f, 0, 0, 100, 1'024, 0},
        {"empty source gives silence and moves on", -1, 0, 0.0f, 4'096, 0, 0, 4'096 + 1'024, 0},
        {"timeline after the block is kept", 5'000, 960, 0.5f, 0, 0, 0, 5'000, 960},
        {"timeline at the block's end is kept", 10'024, 960, 0.5f, 9'000, 0, 0, 10'024, 960},
        {"source wholly before the block is used up", 0, 960, 0.5f, 2'000, 0, 0, 3'024, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const float gain = 2.0f;
        SourceBuffer buffer(gain);
        if (c.source_position >= 0) {
            buffer.append(c.source_position, std::vector<float>(c.source_values, c.value));
        }
        std::vector<float> block(2 * F, 0.125f);
        mix_source_into(buffer, c.block_position, block);
        for (size_t i = 0; i < block.size(); ++i) {
            const bool filled = i >= c.first_filled && i < c.first_filled + c.filled;
            ASSERT_EQ(block[i], filled ? 0.125f + c.value * gain : 0.125f) << "value " << i;
        }
        EXPECT_EQ(buffer.start(), c.start_after);
        EXPECT_EQ(buffer.size(), c.left_after);
    }
}

TEST(MixSourceInto, SourcesAddUp) {
    SourceBuffer loud(2.0f);
    SourceBuffer quiet(1.0f);
    loud.append(0, std::vector<float>(2'048, 0.25f));
    quiet.append(0, std::vector<float>(2'048, 0.75f));
    std::vector<float> block(2'048, 0.0f);
    mix_source_into(loud, 0, block);
    EXPECT_EQ(block[0], 0.5f);
    mix_source_into(quiet, 0, block);
    EXPECT_EQ(block[0], 1.25f);
    EXPECT_EQ(block[2'047], 1.25f);
}

TEST(MixSourceInto, NextPacketGapIsMeasuredFromTheBlockEnd) {
    // A stalled source: the block moved its start past the data it had, so a packet that
    // arrives at the old end overlaps and is trimmed, and one after the block continues it.
    SourceBuffer buffer(1.0f);
    buffer.append(0, std::vector<float>(200, 1.0f));
    std::vector<float> block(2'048, 0.0f);
    mix_source_into(buffer, 0, block);
    ASSERT_EQ(buffer.start(), 1'024);
    buffer.append(1'024 + 1'000, std::vector<float>(960, 1.0f));
    EXPECT_EQ(buffer.start(), 1'024);
    EXPECT_EQ(buffer.size(), 960u);  // within tolerance: no silence inserted
}

}  // namespace
}  // namespace brenvik::audio
