/*
 * Exercises Muxer against real files: streams are opened, packets written with a per-call offset,
 * and finish() consumes the muxer and completes the MP4, which is then read back and compared. It
 * also checks how the muxer fails and what it leaves behind, counting the process's open file
 * descriptors and the references held on a packet's payload. The last test covers the stream
 * parameters taken from the audio encoders.
 */
#include "ff/mux.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/panic.hpp"
#include "clip/test_media.hpp"
#include "support/temp_dir.hpp"

namespace brenvik::ff {
namespace {

using testing_support::encode_tone;
using testing_support::encode_video;
using testing_support::open_fd_count;
using testing_support::read_media_file;
using testing_support::TempDir;
using testing_support::VideoSpec;

TEST(Muxer, RefusesBadPathsBeforeTouchingAFile) {
    TempDir dir;
    const auto video = encode_video({.frames = 2});
    const StreamParams* streams[] = {&video.params};
    struct Case {
        std::string path;
        std::string error;
    };
    // The third path is built with an explicit length of 11, since a plain literal would end at
    // the nul. The first three are refused on their text alone; the fourth gets as far as opening
    // and fails in FFmpeg.
    const Case cases[] = {
        // An unpaired surrogate, as a file name holding one decodes on this system.
        {dir.file("clip\xED\xA0\x80.mp4"), "path is not valid Unicode"},
        {dir.file("bad\xff.mp4"), "path is not valid Unicode"},
        {std::string("abcde\0f.mp4", 11), "nul byte found in provided data at position: 5"},
        {dir.file("missing/clip.mp4"), "avio_open: No such file or directory (-2)"},
    };
    const int fds = open_fd_count();
    for (const Case& c : cases) {
        auto m = Muxer::open(c.path, streams);
        ASSERT_FALSE(m) << c.error;
        EXPECT_EQ(m.error().chain(), c.error);
    }
    EXPECT_EQ(open_fd_count(), fds);
    // A refused open may leave neither a descriptor nor an empty file behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Muxer, WritesFastStartFileWithStreamsInOrderAndTheirTags) {
    for (const char* name : {"libx264", "libx265", "libsvtav1"})
        if (!avcodec_find_encoder_by_name(name))
            GTEST_SKIP() << name << " is not in this FFmpeg build";
    TempDir dir;
    const auto h264 = encode_video({.frames = 30});
    const auto hevc = encode_video({.encoder = "libx265", .frames = 10});
    const auto av1 =
        encode_video({.encoder = "libsvtav1", .frames = 10, .width = 64, .height = 64});
    const auto aac = encode_tone(20);
    struct Case {
        const testing_support::EncodedStream* stream;
        AVCodecID codec;
        uint32_t tag;
    };
    // Each codec is muxed as stream 0 beside AAC as stream 1, and the last row has the same AAC
    // stream in both places. hvc1 is the MP4 tag for HEVC whose parameter sets are in the sample
    // description and not in the samples.
    const Case cases[] = {
        {&h264, AV_CODEC_ID_H264, MKTAG('a', 'v', 'c', '1')},
        {&hevc, AV_CODEC_ID_HEVC, MKTAG('h', 'v', 'c', '1')},
        {&av1, AV_CODEC_ID_AV1, MKTAG('a', 'v', '0', '1')},
        {&aac, AV_CODEC_ID_AAC, MKTAG('m', 'p', '4', 'a')},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.stream->packets.empty());
        const std::string path = dir.file("tag.mp4");
        const StreamParams* streams[] = {&c.stream->params, &aac.params};
        auto m = Muxer::open(path, streams);
        ASSERT_TRUE(m) << m.error().chain();
        // The whole first stream goes in before the second; interleaving them is left to the
        // muxer.
        for (const auto& p : c.stream->packets) ASSERT_TRUE(m->write(0, *p, 0));
        for (const auto& p : aac.packets) ASSERT_TRUE(m->write(1, *p, 0));
        ASSERT_TRUE(std::move(*m).finish());

        const auto file = read_media_file(path);
        ASSERT_TRUE(file.opened);
        ASSERT_EQ(file.streams.size(), 2u);
        EXPECT_EQ(file.streams[0].codec, c.codec);
        EXPECT_EQ(file.streams[0].codec_tag, c.tag);
        EXPECT_EQ(file.streams[0].packets.size(), c.stream->packets.size());
        EXPECT_EQ(file.streams[1].codec, AV_CODEC_ID_AAC);
        EXPECT_EQ(file.streams[1].packets.size(), aac.packets.size());
        EXPECT_TRUE(file.moov_before_mdat);
    }
}

TEST(Muxer, ShiftsEachFileByItsOwnOffsetAndLeavesThePacketAlone) {
    TempDir dir;
    // A backlog's stretch at 1/60 that starts at pts 1200.
    const auto video = encode_video({.fps = 60, .frames = 120, .first_pts = 1200});
    const StreamParams* streams[] = {&video.params};
    struct Case {
        int64_t offset;
        double first_seconds;  // where pts 1200 lands
    };
    // The offset is subtracted in ticks of 1/60: (1200 - 1140) / 60 is 1.0 s, and with offset 0
    // the first packet lands at 1200 / 60 = 20 s.
    const Case cases[] = {{1200, 0.0}, {1140, 1.0}, {0, 20.0}};
    for (const Case& c : cases) {
        const std::string path = dir.file(fmt::format("shift{}.mp4", c.offset));
        auto m = Muxer::open(path, streams);
        ASSERT_TRUE(m) << m.error().chain();
        for (const auto& p : video.packets) ASSERT_TRUE(m->write(0, *p, c.offset));
        ASSERT_TRUE(std::move(*m).finish());
        const auto file = read_media_file(path);
        ASSERT_TRUE(file.opened);
        const auto& s = file.streams.at(0);
        ASSERT_EQ(s.packets.size(), 120u);
        EXPECT_DOUBLE_EQ(s.seconds(s.packets[0].pts), c.first_seconds);
        // pts 1260 is one second after 1200, whatever time base the muxer picked.
        EXPECT_DOUBLE_EQ(s.seconds(s.packets[60].pts), c.first_seconds + 1.0);
        EXPECT_NEAR(s.seconds(s.packets[1].duration), 1.0 / 60, 1e-9);
    }
    // The same packets went into three files, so a shift applied in place would have added up.
    // With no reordering, dts equals pts.
    for (size_t i = 0; i < video.packets.size(); ++i) {
        EXPECT_EQ(video.packets[i]->pts, 1200 + static_cast<int64_t>(i));
        EXPECT_EQ(video.packets[i]->dts, 1200 + static_cast<int64_t>(i));
    }
}

TEST(Muxer, QueuesReferencesToThePayloadNotCopies) {
    TempDir dir;
    const auto video = encode_video({.frames = 3});
    const auto aac = encode_tone(4);
    const StreamParams* streams[] = {&video.params, &aac.params};
    auto m = Muxer::open(dir.file("ref.mp4"), streams);
    ASSERT_TRUE(m) << m.error().chain();
    const AVPacket& first = *video.packets[0];
    ASSERT_NE(first.buf, nullptr);
    ASSERT_EQ(av_buffer_get_ref_count(first.buf), 1);
    // The interleaving queue keeps the video packet until the audio stream has one too.
    ASSERT_TRUE(m->write(0, first, 0));
    // One reference is the caller's, the other the queue's. A copied payload would have left the
    // count at 1.
    EXPECT_EQ(av_buffer_get_ref_count(first.buf), 2);
    for (const auto& p : aac.packets) ASSERT_TRUE(m->write(1, *p, 0));
    ASSERT_TRUE(std::move(*m).finish());
    // Finishing writes out what was queued and gives the references back.
    EXPECT_EQ(av_buffer_get_ref_count(first.buf), 1);
}

TEST(Muxer, FailedWriteThenDestructionClosesTheFileOnce) {
    TempDir dir;
    const auto video = encode_video({.frames = 10});
    const StreamParams* streams[] = {&video.params};
    const int fds = open_fd_count();
    {
        // The inner scope destroys the muxer without finish(), so the descriptor count after it
        // tests the destructor.
        auto m = Muxer::open(dir.file("bad.mp4"), streams);
        ASSERT_TRUE(m) << m.error().chain();
        EXPECT_EQ(open_fd_count(), fds + 1);
        // Packet 5 first and packet 2 after it makes the decode time go backwards.
        ASSERT_TRUE(m->write(0, *video.packets[5], 0));
        // Going back in time on one stream is refused by the muxer.
        auto r = m->write(0, *video.packets[2], 0);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().chain(), "av_interleaved_write_frame: Invalid argument (-22)");
    }
    EXPECT_EQ(open_fd_count(), fds);
    // Closed without a trailer: not a playable file, but it is there for the caller to remove.
    EXPECT_TRUE(std::filesystem::exists(dir.file("bad.mp4")));
}

TEST(Muxer, IndexBeyondTheStreamsIsABrokenInvariant) {
    TempDir dir;
    const auto video = encode_video({.frames = 2});
    const StreamParams* streams[] = {&video.params};
    auto m = Muxer::open(dir.file("idx.mp4"), streams);
    ASSERT_TRUE(m);
    // Index 1 is the first one out of range for a single stream. It is a mistake of the caller, so
    // it throws Panic and does not come back as an error result.
    EXPECT_THROW((void)m->write(1, *video.packets[0], 0), Panic);
}

TEST(StreamParams, ComeFromTheEncoderInTrackOrder) {
    auto a = AacEncoder::open(96000);
    auto b = AacEncoder::open(160000);
    ASSERT_TRUE(a && b);
    // Two different bit rates tell the tracks apart, so swapped parameters would show in the last
    // checks.
    const AVCodecContext* ctxs[] = {a->context(), b->context()};
    auto params = collect_audio_stream_params(ctxs);
    ASSERT_TRUE(params) << params.error().chain();
    ASSERT_EQ(params->size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const StreamParams& p = (*params)[i];
        EXPECT_EQ(p.time_base.num, 1);
        EXPECT_EQ(p.time_base.den, 48000);
        EXPECT_EQ(p.codecpar->codec_id, AV_CODEC_ID_AAC);
        EXPECT_EQ(p.codecpar->sample_rate, 48000);
        EXPECT_EQ(p.codecpar->ch_layout.nb_channels, 2);
        EXPECT_EQ(p.codecpar->frame_size, 1024);
        // The sizes have to agree before the bytes are compared, or memcmp could read past the
        // shorter buffer.
        ASSERT_EQ(p.codecpar->extradata_size, ctxs[i]->extradata_size);
        EXPECT_EQ(std::memcmp(p.codecpar->extradata, ctxs[i]->extradata,
                              static_cast<size_t>(p.codecpar->extradata_size)),
                  0);
    }
    EXPECT_EQ((*params)[0].codecpar->bit_rate, 96000);
    EXPECT_EQ((*params)[1].codecpar->bit_rate, 160000);
    // No tracks is a valid input and gives an empty list, not an error.
    EXPECT_TRUE(collect_audio_stream_params({})->empty());
}

}  // namespace
}  // namespace brenvik::ff
