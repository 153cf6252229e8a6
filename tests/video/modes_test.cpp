// The record mode's count of skipped ticks.

#include <gtest/gtest.h>

#include "video/modes.hpp"

namespace brenvik::video {
namespace {

TEST(CountSkippedFrames, SumsTheGapsBetweenPackets) {
    struct Case {
        std::vector<int64_t> pts;
        int64_t skipped;
    };
    const Case cases[] = {
        {{}, 0},
        {{7}, 0},
        {{0, 1, 2, 3}, 0},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 14}, 3},  // ticks 10 to 12 skipped once
        {{5, 6, 7}, 0},                               // a late first frame is no skip
        {{0, 2, 5, 6}, 3},
    };
    for (const auto& c : cases) {
        std::vector<ff::PacketPtr> packets;
        for (int64_t p : c.pts) {
            packets.emplace_back(av_packet_alloc());
            packets.back()->pts = p;
        }
        EXPECT_EQ(count_skipped_frames(packets), c.skipped);
    }
}

}  // namespace
}  // namespace brenvik::video
