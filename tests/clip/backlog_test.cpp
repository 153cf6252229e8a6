/*
 * Pushes synthetic packets into stream backlogs and checks what stays queued, how long the window
 * is, how many payload bytes are held and who keeps a packet alive. Each push may trim the front
 * of the queue, so the tests look at the contents through snapshots taken afterwards. Snapshots
 * share the payload buffers with the queue by reference count, which lets them survive both
 * trimming and the end of the backlog itself.
 */
#include "clip/backlog.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "base/panic.hpp"
#include "clip/test_media.hpp"

namespace brenvik::clip {
namespace {

using testing_support::make_packet;
using testing_support::make_params;

std::vector<int64_t> queued_pts(const StreamBacklog& b) {
    std::vector<int64_t> out;
    for (const Packet& p : b.snapshot()) out.push_back(p.pts());
    return out;
}

// Both ends are included, to match the first and last of a Check.
std::vector<int64_t> range(int64_t first, int64_t last) {
    std::vector<int64_t> out;
    for (int64_t v = first; v <= last; ++v) out.push_back(v);
    return out;
}

struct TrimCase {
    const char* name;
    int64_t window;
    std::set<int64_t> keys;  // empty with all_keys: every packet is a keyframe
    bool all_keys;
    // After pushing pts 0..after one by one, the queue holds first..last.
    struct Check {
        int64_t after, first, last;
    };
    // Must be in ascending order of after, as the packets pushed for one check stay in the queue
    // for the next.
    std::vector<Check> checks;
};

TEST(StreamBacklog, TrimsToTheNewestKeyframeAtOrBeforeTheCutoff) {
    // The cutoff is the newest pts less the window. With keyframes every 8, pts 17 gives cutoff 7,
    // so the queue still starts at 0; pts 18 gives 8 and drops 0 to 7. While no keyframe is at or
    // before the cutoff, nothing is dropped: with the only one at 4, pts 13 (cutoff 3) keeps
    // everything and pts 14 starts the queue at 4.
    const TrimCase cases[] = {
        {"every packet a keyframe",
         10,
         {},
         true,
         {{9, 0, 9}, {10, 0, 10}, {11, 1, 11}, {25, 15, 25}}},
        {"keyframes every 8",
         10,
         {0, 8, 16, 24},
         false,
         {{17, 0, 17}, {18, 8, 18}, {25, 8, 25}, {26, 16, 26}}},
        {"no keyframe at all", 10, {}, false, {{50, 0, 50}}},
        {"plain packets before the first keyframe",
         10,
         {4},
         false,
         {{13, 0, 13}, {14, 4, 14}, {30, 4, 30}}},
    };
    for (const TrimCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The window is seconds x den / num; a time base of 1/10 and 1 s gives 10 ticks.
        StreamBacklog b(make_params({1, static_cast<int>(c.window)}), 1);
        ASSERT_EQ(b.window_ticks(), c.window);
        int64_t pts = 0;
        for (const auto& check : c.checks) {
            for (; pts <= check.after; ++pts)
                b.push(make_packet(pts, c.all_keys || c.keys.contains(pts)));
            EXPECT_EQ(queued_pts(b), range(check.first, check.last)) << "after pts " << check.after;
        }
    }
}

TEST(StreamBacklog, WindowIsSecondsInTicksOfTheTimeBase) {
    struct Case {
        AVRational time_base;
        uint32_t seconds;
        int64_t window;
    };
    // For 1001/60000 the window is 120 x 60000 / 1001 = 7192.8, cut to 7192.
    const Case cases[] = {
        {{1, 60}, 120, 7200},
        {{1, 48000}, 124, 5952000},
        {{1001, 60000}, 120, 7192},  // truncated toward zero
        {{1, 60}, 0, 0},
    };
    for (const Case& c : cases) {
        StreamBacklog b(make_params(c.time_base), c.seconds);
        EXPECT_EQ(b.window_ticks(), c.window) << c.time_base.num << "/" << c.time_base.den;
    }

    std::vector<ff::StreamParams> audio;
    audio.push_back(make_params({1, 48000}));
    audio.push_back(make_params({1, 48000}));
    Config config;
    config.backlog.seconds = 120;
    const auto backlogs = make_audio_backlogs(std::move(audio), config);
    ASSERT_EQ(backlogs.size(), 2u);
    // 5,952,000 ticks at 48 kHz are 124 seconds, so audio backlogs hold four seconds more than the
    // configured 120.
    for (const auto& b : backlogs) EXPECT_EQ(b.window_ticks(), 5952000);
    EXPECT_TRUE(make_audio_backlogs({}, config).empty());
}

TEST(StreamBacklog, ZeroTimeBaseNumeratorIsABrokenInvariant) {
    // The numerator is the divisor of the window calculation, so zero must panic in the
    // constructor instead of reaching the division.
    EXPECT_THROW(StreamBacklog(make_params({0, 60}), 10), Panic);
}

TEST(StreamBacklog, SnapshotKeepsTrimmedPacketsAliveWithoutCopying) {
    StreamBacklog b(make_params({1, 10}), 1);
    b.push(make_packet(0, true, 64));
    // A second reference to the payload lets the test see when the packet is freed.
    AVBufferRef* probe = av_buffer_ref(b.snapshot().front().av().buf);
    const uint8_t* payload = b.snapshot().front().av().data;
    // One reference is the queue's and one is the probe's; the temporary snapshots above are
    // already gone.
    ASSERT_EQ(av_buffer_get_ref_count(probe), 2);
    {
        auto snap = snapshot_backlogs(std::span(&b, 1));
        ASSERT_EQ(snap.size(), 1u);
        ASSERT_EQ(snap[0].size(), 1u);
        // Pts 30 puts the cutoff at 20, and as every packet is a keyframe, packets 0 to 19 leave
        // the queue.
        for (int64_t pts = 1; pts <= 30; ++pts) b.push(make_packet(pts, true, 64));
        EXPECT_EQ(queued_pts(b).front(), 20);
        // Trimmed from the backlog, still readable through the snapshot, same bytes.
        EXPECT_EQ(snap[0][0].pts(), 0);
        EXPECT_EQ(snap[0][0].av().data, payload);
        EXPECT_EQ(snap[0][0].size(), 64);
        // Still two, but the snapshot now holds the reference that the queue gave up. When it goes
        // out of scope, only the probe's is left.
        EXPECT_EQ(av_buffer_get_ref_count(probe), 2);
    }
    EXPECT_EQ(av_buffer_get_ref_count(probe), 1);
    av_buffer_unref(&probe);
}

TEST(BacklogSet, CountsPayloadBytesOfEveryBacklog) {
    std::vector<ff::StreamParams> audio;
    audio.push_back(make_params({1, 48000}));
    audio.push_back(make_params({1, 48000}));
    auto set = std::make_shared<BacklogSet>(StreamBacklog(make_params({1, 60}), 120),
                                            make_audio_backlogs(std::move(audio), Config{}));
    EXPECT_EQ(total_backlog_bytes(*set), 0u);

    set->video.push(make_packet(0, true, 1000));
    set->video.push(make_packet(1, false, 200));
    set->audio[0].push(make_packet(0, true, 300));
    set->audio[1].push(make_packet(0, true, 40));
    set->audio[1].push(make_packet(1024, true, 5));
    EXPECT_EQ(add_backlog_bytes(0, set->video), 1200u);
    // The first argument is a running total: 7 + 40 + 5 = 52. The whole set holds 1200 + 300 + 45
    // = 1545 bytes.
    EXPECT_EQ(add_backlog_bytes(7, set->audio[1]), 52u);
    EXPECT_EQ(total_backlog_bytes(*set), 1545u);

    auto snaps = snapshot_backlogs(set->audio);
    ASSERT_EQ(snaps.size(), 2u);
    EXPECT_EQ(snaps[0].size(), 1u);
    EXPECT_EQ(snaps[1].size(), 2u);
    // Snapshots outlive the set that made them.
    set.reset();
    // set was the only owner, so the reset destroyed the backlogs, and these reads depend on the
    // snapshot's own references.
    EXPECT_EQ(snaps[1][1].pts(), 1024);
    EXPECT_EQ(snaps[1][1].av().data[0], 1024 & 0xff);
}

}  // namespace
}  // namespace brenvik::clip
