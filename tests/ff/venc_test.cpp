// The video encoder on the CPU device with FFmpeg's real encoders.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "ff/venc.hpp"
#include "log/log.hpp"
#include "support/cpu_device.hpp"
#include "support/memory_sink.hpp"
#include "video/devices.hpp"

namespace brenvik::ff {

// gtest finds this through argument-dependent lookup, which does not search the unnamed namespace
// below, so it has to stand outside it. Failed comparisons then print key=value instead of raw
// bytes.
void PrintTo(const ThreadOption& o, std::ostream* out) {
    *out << o.key << "=" << o.value;
}

namespace {

using Options = std::vector<EncoderOption>;

Options options_of(std::string_view name) {
    auto s = encoder_options(name);
    return Options(s.begin(), s.end());
}

TEST(EncoderOptions, ChosenByName) {
    const Options amf = {{"usage", "transcoding"}, {"quality", "balanced"}, {"rc", "vbr_peak"}};
    Options av1_amf = amf;
    av1_amf.push_back({"align", "1080p"});
    const Options nvenc = {{"preset", "p4"}, {"tune", "hq"}, {"rc", "vbr"}, {"forced-idr", "1"}};
    const Options vaapi = {{"rc_mode", "VBR"}};
    // Hardware encoders are matched by suffix and case: "_amf" alone qualifies, "amf" without the
    // underscore and "AV1_AMF" do not. av1_amf gets one more option than the other AMF encoders,
    // and a name that matches nothing gets an empty list.
    const std::pair<std::string_view, Options> cases[] = {
        {"av1_amf", av1_amf},
        {"hevc_amf", amf},
        {"h264_amf", amf},
        {"_amf", amf},
        {"amf", {}},
        {"AV1_AMF", {}},
        {"h264_nvenc", nvenc},
        {"hevc_nvenc", nvenc},
        {"av1_nvenc", nvenc},
        {"h264_vaapi", vaapi},
        {"hevc_vaapi", vaapi},
        {"h264_qsv", {}},
        {"", {}},
        {"libx264",
         {{"preset", "veryfast"},
          {"rc-lookahead", "0"},
          {"mbtree", "0"},
          {"x264-params", "sync-lookahead=0:force-cfr=1"},
          {"forced-idr", "1"}}},
        {"libx265", {{"preset", "ultrafast"}, {"forced-idr", "1"}}},
        {"libsvtav1", {{"preset", "12"}, {"la_depth", "0"}}},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(options_of(name), expected) << name;
}

TEST(EncoderOptions, SoftwareThreadsFollowThePixelRateWithinTheDelay) {
    using Rows = std::vector<ThreadOption>;
    struct Case {
        const char* name;
        VideoEncoderSettings settings;
        unsigned cores;
        Rows expected;
    };
    // Settings are bit rate, width, height and fps. The delay allowed is about 50 ms: at 60 fps
    // that is three frames, so three threads can each take a frame. At 240 fps it is twelve, fewer
    // than the 15 or 16 threads wanted, so they work on slices instead. Zero cores, which the
    // standard library reports when it cannot tell, counts as one. h264_vaapi and mpeg4 get no
    // options.
    const Case cases[] = {
        // 1080p60 needs three threads; three frames in flight stay within 50 ms at 60 fps.
        {"libx264", {30'000'000, 1920, 1080, 60}, 15, {{"threads", "3"}, {"thread_type", "frame"}}},
        {"libx264", {30'000'000, 1920, 1080, 30}, 15, {{"threads", "2"}, {"thread_type", "frame"}}},
        // At 10 fps one frame in flight is all the delay allows: the threads share a frame.
        {"libx264", {30'000'000, 3840, 2160, 10}, 15, {{"threads", "2"}, {"thread_type", "slice"}}},
        {"libx264", {1'000'000, 320, 240, 1}, 15, {{"threads", "1"}, {"thread_type", "frame"}}},
        // The largest settings take every core up to sixteen, never more than the machine has.
        {"libx264",
         {300'000'000, 8192, 8192, 240},
         15,
         {{"threads", "15"}, {"thread_type", "slice"}}},
        {"libx264",
         {300'000'000, 8192, 8192, 240},
         64,
         {{"threads", "16"}, {"thread_type", "slice"}}},
        {"libx264", {30'000'000, 1920, 1080, 60}, 0, {{"threads", "1"}, {"thread_type", "frame"}}},
        {"libx265",
         {30'000'000, 1920, 1080, 60},
         15,
         {{"x265-params", "log-level=error:rc-lookahead=0:cutree=0:pools=12:frame-threads=3"}}},
        {"libx265",
         {30'000'000, 1920, 1080, 10},
         15,
         {{"x265-params", "log-level=error:rc-lookahead=0:cutree=0:pools=2:frame-threads=1"}}},
        {"libsvtav1",
         {30'000'000, 1920, 1080, 60},
         15,
         {{"svtav1-params", "mbr=0:pred-struct=1:lp=6"}}},
        {"h264_vaapi", {30'000'000, 1920, 1080, 60}, 15, {}},
        {"mpeg4", {30'000'000, 1920, 1080, 60}, 15, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(software_thread_options(c.name, c.settings, c.cores), c.expected)
            << c.name << " " << c.settings.width << "x" << c.settings.height << "@"
            << c.settings.fps << " on " << c.cores;
}

// Takes the first software adapter. Having a return value, it cannot use ASSERT, so a failure at
// any step comes back as null.
std::shared_ptr<platform::Device> cpu_device() {
    auto adapters = platform::enumerate_adapters();
    if (!adapters) return nullptr;
    for (const auto& a : *adapters)
        if (a.software) return platform::create_device(*a.adapter).value_or(nullptr);
    return nullptr;
}

VideoEncoderSettings small_settings() {
    return {2'000'000, 320, 240, 30};
}

// The frame comes from the encoder's own pool, and a failed allocation returns early with its
// error. This function's reference ends on return, when the frame may still wait in the queue, so
// encode must hold one of its own.
Result<void> send_frame(VideoEncoder& enc, int64_t pts, const PacketSink& sink) {
    auto frame = BRENVIK_TRY(alloc_hw_frame(enc.frames()));
    frame->pts = pts;
    return enc.encode(frame.get(), sink);
}

TEST(VideoEncoder, UnknownNameFailsWithItsName) {
    SKIP_WITHOUT_CPU_DEVICE();
    auto device = cpu_device();
    ASSERT_TRUE(device);
    auto enc = VideoEncoder::open("no_such_encoder", *device, small_settings());
    ASSERT_FALSE(enc);
    EXPECT_EQ(enc.error().chain(), "encoder no_such_encoder is not in this FFmpeg build");
}

TEST(VideoEncoder, FailedOpenLogsLeftOptionsThenFails) {
    auto* sink = testing_support::install_memory_sink();
    log::set_max_level(log::Level::Info);
    SKIP_WITHOUT_CPU_DEVICE();
    auto device = cpu_device();
    ASSERT_TRUE(device);
    // A hardware encoder on a device without its hardware cannot open, and this one has no
    // rate-control mode to take.
    auto enc = VideoEncoder::open("mjpeg_vaapi", *device, small_settings());
    ASSERT_FALSE(enc);
    EXPECT_TRUE(enc.error().chain().starts_with("open mjpeg_vaapi: ")) << enc.error().chain();
    const std::vector<std::string> messages = sink->messages();
    // The suffix _vaapi brings in rc_mode, which this encoder does not take. The message has to be
    // logged even though open fails, so leftover options are reported before the error returns.
    EXPECT_NE(
        std::find(messages.begin(), messages.end(), "mjpeg_vaapi: option rc_mode was not accepted"),
        messages.end());
}

TEST(VideoEncoder, OpensWithTheFixedSettings) {
    SKIP_WITHOUT_CPU_DEVICE();
    auto device = cpu_device();
    ASSERT_TRUE(device);
    // The highest configurable rate.
    const int64_t rate = 300'000'000;
    for (const char* name : {"libx264", "libx265"}) {
        auto enc = VideoEncoder::open(name, *device, {rate, 640, 360, 60});
        ASSERT_TRUE(enc) << enc.error().chain();
        // With a time base of 1/60 a pts tick is one frame. The keyframe interval of 120 is two
        // seconds at 60 fps, and a buffer size equal to the rate holds one second of data.
        const AVCodecContext* c = enc->codec_context();
        EXPECT_EQ(enc->name(), name);
        EXPECT_EQ(c->width, 640);
        EXPECT_EQ(c->time_base.num, 1);
        EXPECT_EQ(c->time_base.den, 60);
        EXPECT_EQ(c->framerate.num, 60);
        EXPECT_EQ(c->gop_size, 120);
        EXPECT_EQ(c->max_b_frames, 0);
        EXPECT_EQ(c->bit_rate, rate);
        EXPECT_EQ(c->rc_max_rate, rate);
        EXPECT_EQ(c->rc_buffer_size, rate);
        EXPECT_EQ(c->color_range, AVCOL_RANGE_MPEG);
        EXPECT_EQ(c->colorspace, AVCOL_SPC_BT709);
        // The global header flag puts the parameter sets in the extradata, where an MP4 muxer
        // takes them from, instead of in front of each keyframe.
        EXPECT_TRUE(c->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
        EXPECT_GT(c->extradata_size, 0) << "parameter sets in the extradata";
    }
}

TEST(VideoEncoder, EncodesDrainsOnceAndFailsStickily) {
    SKIP_WITHOUT_CPU_DEVICE();
    auto device = cpu_device();
    ASSERT_TRUE(device);
    auto enc = VideoEncoder::open("libx264", *device, small_settings());
    ASSERT_TRUE(enc) << enc.error().chain();
    std::vector<PacketPtr> packets;
    // Packets arrive on the encoder's own thread, so the vector is not read until the
    // end-of-stream call has returned with everything delivered.
    auto collect = [&](PacketPtr p) { packets.push_back(std::move(p)); };
    const PacketSink sink = PacketSink::of(collect);
    for (int i = 0; i < 20; ++i) {
        auto frame = alloc_hw_frame(enc->frames());
        ASSERT_TRUE(frame) << frame.error().chain();
        EXPECT_EQ((*frame)->format, AV_PIX_FMT_NV12);
        (*frame)->pts = i;
        ASSERT_TRUE(enc->encode(frame->get(), sink));
    }
    ASSERT_TRUE(enc->encode(nullptr, sink)) << "end of stream drains";
    ASSERT_EQ(packets.size(), 20u);
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i]->pts, static_cast<int64_t>(i));
        EXPECT_GE(packets[i]->duration, 1) << "a zero duration becomes 1";
    }
    EXPECT_TRUE(packets[0]->flags & AV_PKT_FLAG_KEY);
    EXPECT_FALSE(enc->failed());
    // The first end of stream is no failure. A second one is refused by FFmpeg, and failed() turns
    // true.
    auto again = enc->encode(nullptr, sink);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().chain().starts_with("avcodec_send_frame: End of file"))
        << again.error().chain();
    EXPECT_TRUE(enc->failed());
}

TEST(VideoEncoder, KeyframesComeAtTheIntervalOfThePtsNotOfTheFrameCount) {
    SKIP_WITHOUT_CPU_DEVICE();
    auto device = cpu_device();
    ASSERT_TRUE(device);
    // At 30 fps the interval is 60 ticks of pts. Frames with gaps in their pts, as from a loop
    // that skips ticks: each first frame at or after a multiple of 60 is a keyframe, and no other.
    std::vector<int64_t> every_seventh;
    // Gives 0, 7, 14 up to 273. The first values at or past 60, 120, 180 and 240 are 63, 126, 182
    // and 245.
    for (int64_t pts = 0; pts < 280; pts += 7) every_seventh.push_back(pts);
    struct Case {
        std::vector<int64_t> pts;
        std::vector<int64_t> keyframes;
    };
    // In the second row 119 is still before 120, so 121 takes that keyframe, and 200 takes the one
    // due at 180. In the third the stream opens at 5, and its first frame is a keyframe wherever
    // it starts; 300 passes five multiples of 60 and gives one keyframe, after which 360 is due
    // again.
    const Case cases[] = {
        {every_seventh, {0, 63, 126, 182, 245}},
        {{0, 1, 2, 59, 60, 61, 119, 121, 200, 239, 240, 241}, {0, 60, 121, 200, 240}},
        // A gap longer than an interval asks for one keyframe, not one per multiple passed.
        {{5, 6, 300, 301, 359, 360}, {5, 300, 360}},
    };
    for (const char* name : {"libx264", "libx265"}) {
        for (const auto& c : cases) {
            // An encoder that has been drained takes no more frames, so each case opens its own.
            auto enc = VideoEncoder::open(name, *device, small_settings());
            ASSERT_TRUE(enc) << enc.error().chain();
            std::vector<PacketPtr> packets;
            auto collect = [&](PacketPtr p) { packets.push_back(std::move(p)); };
            for (int64_t pts : c.pts) ASSERT_TRUE(send_frame(*enc, pts, PacketSink::of(collect)));
            ASSERT_TRUE(enc->encode(nullptr, PacketSink::of(collect)));
            ASSERT_EQ(packets.size(), c.pts.size()) << name;
            std::vector<int64_t> keyframes;
            for (const auto& p : packets)
                if (p->flags & AV_PKT_FLAG_KEY) keyframes.push_back(p->pts);
            EXPECT_EQ(keyframes, c.keyframes) << name << " from pts " << c.pts.front();
        }
    }
}

TEST(VideoEncoder, EndOfStreamWithoutFramesDrainsNothingThenFails) {
    SKIP_WITHOUT_CPU_DEVICE();
    auto device = cpu_device();
    ASSERT_TRUE(device);
    // SVT-AV1 would never return from a drain of nothing.
    for (const char* name : {"libx264", "libsvtav1"}) {
        auto enc = VideoEncoder::open(name, *device, {30'000'000, 320, 240, 60});
        ASSERT_TRUE(enc) << enc.error().chain();
        std::vector<PacketPtr> packets;
        auto collect = [&](PacketPtr p) { packets.push_back(std::move(p)); };
        // With no frame sent, the first end of stream succeeds without reaching the sink. It still
        // counts as the end, so the second fails as it would after real frames.
        EXPECT_TRUE(enc->encode(nullptr, PacketSink::of(collect))) << name;
        EXPECT_TRUE(packets.empty());
        auto again = enc->encode(nullptr, PacketSink::of(collect));
        ASSERT_FALSE(again) << name;
        EXPECT_TRUE(again.error().chain().starts_with("avcodec_send_frame: End of file"));
        EXPECT_TRUE(enc->failed());
    }
}

TEST(VideoEncoder, SvtAv1EncodesAtTheModesRate) {
    SKIP_WITHOUT_CPU_DEVICE();
    auto device = cpu_device();
    ASSERT_TRUE(device);
    auto enc = VideoEncoder::open("libsvtav1", *device, {30'000'000, 320, 240, 60});
    ASSERT_TRUE(enc) << enc.error().chain();
    std::vector<PacketPtr> packets;
    auto collect = [&](PacketPtr p) { packets.push_back(std::move(p)); };
    for (int i = 0; i < 30; ++i) {
        auto frame = alloc_hw_frame(enc->frames());
        ASSERT_TRUE(frame);
        (*frame)->pts = i;
        ASSERT_TRUE(enc->encode(frame->get(), PacketSink::of(collect)));
    }
    ASSERT_TRUE(enc->encode(nullptr, PacketSink::of(collect)));
    EXPECT_EQ(packets.size(), 30u);
    EXPECT_TRUE(packets.front()->flags & AV_PKT_FLAG_KEY);
}

TEST(VideoEncoder, MemoryFramesFollowTheEncodersLayout) {
    SKIP_WITHOUT_CPU_DEVICE();
    auto device = cpu_device();
    ASSERT_TRUE(device);
    // libx264 is given NV12, with both chroma channels interleaved in one plane; the other two get
    // planar 4:2:0 with a plane for each. The frame pool has to follow this, or the encoder would
    // read the chroma wrongly.
    const std::pair<const char*, AVPixelFormat> cases[] = {{"libx264", AV_PIX_FMT_NV12},
                                                           {"libx265", AV_PIX_FMT_YUV420P},
                                                           {"libsvtav1", AV_PIX_FMT_YUV420P}};
    for (const auto& [name, format] : cases) {
        auto enc = VideoEncoder::open(name, *device, small_settings());
        ASSERT_TRUE(enc) << enc.error().chain();
        auto frame = alloc_hw_frame(enc->frames());
        ASSERT_TRUE(frame);
        EXPECT_EQ((*frame)->format, format) << name;
        EXPECT_EQ((*frame)->width, 320);
        EXPECT_EQ((*frame)->height, 240);
    }
}

// A sink that holds the encoder's thread inside its first call until released.
struct HeldSink {
    // Guards the flags and the packets, which the encoder's thread and the test's thread share.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false;
    std::vector<PacketPtr> packets;

    void operator()(PacketPtr p) {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        // Waiting gives up the mutex, so the test can call wait_entered(), release() and count()
        // meanwhile. released is never set back, so later calls pass straight through.
        changed.wait(lock, [&] { return released; });
        packets.push_back(std::move(p));
    }
    void wait_entered() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return packets.size();
    }
};

// A 60 fps encoder whose thread is held inside the sink of frame 0 while frames 1 to 3 fill its
// queue of three.
struct FullQueue {
    std::shared_ptr<platform::Device> device = cpu_device();
    std::optional<VideoEncoder> enc;
    HeldSink held;

    FullQueue() {
        enc.emplace(VideoEncoder::open("libx264", *device, {2'000'000, 320, 240, 60}).value());
        // This object ends with the constructor while frames 1 to 3 are coded later, so the
        // encoder has to keep its own copy. held cannot be copied and is only referred to, so it
        // must outlive the encoder's work.
        const PacketSink sink = PacketSink::of(held);
        EXPECT_FALSE(enc->queue_full());
        EXPECT_TRUE(send_frame(*enc, 0, sink));
        // Frame 0 must have left the queue before the others are sent, or it could take one of the
        // three places and the count would depend on timing. This works because libx264 gives out
        // frame 0's packet here without needing further frames.
        held.wait_entered();
        for (int64_t pts = 1; pts <= 3; ++pts) {
            EXPECT_FALSE(enc->queue_full()) << pts;
            EXPECT_TRUE(send_frame(*enc, pts, sink));
        }
        EXPECT_TRUE(enc->queue_full());
    }
    // Releasing first lets the encoder's thread leave the sink. held is declared after enc and
    // would be destroyed before it, so the encoder is ended by hand while the sink still exists.
    ~FullQueue() {
        held.release();
        enc.reset();
    }
};

TEST(VideoEncoderQueue, HoldsFiftyMillisecondsOfFramesAndDrainsThemFirstAtTheEnd) {
    SKIP_WITHOUT_CPU_DEVICE();
    FullQueue q;
    // Without the release the end-of-stream call would wait for a thread that is itself waiting in
    // the sink.
    q.held.release();
    ASSERT_TRUE(q.enc->encode(nullptr, PacketSink::of(q.held)));
    ASSERT_EQ(q.held.count(), 4u) << "every queued frame reached the sink before the end";
    for (size_t i = 0; i < q.held.packets.size(); ++i)
        EXPECT_EQ(q.held.packets[i]->pts, static_cast<int64_t>(i));
    EXPECT_FALSE(q.enc->queue_full());
}

TEST(VideoEncoderQueue, DiscardedFramesReachNoSink) {
    SKIP_WITHOUT_CPU_DEVICE();
    FullQueue q;
    // discard_queued() waits for the frame held in the sink, which this thread releases, so
    // calling it here directly would never return.
    std::thread discard([&] { q.enc->discard_queued(); });
    // The queue is emptied at once; the frame being coded is waited for.
    while (q.enc->queue_full()) std::this_thread::yield();
    // Released only once the queue is seen empty; any earlier and frames 1 to 3 could still be
    // coded and reach the sink.
    q.held.release();
    discard.join();
    EXPECT_EQ(q.held.count(), 1u) << "only the packet already being handed over";
    EXPECT_FALSE(q.enc->queue_full());
    // Later frames go to their sinks again; the end of stream drains what the encoder holds.
    std::vector<PacketPtr> later;
    auto collect = [&](PacketPtr p) { later.push_back(std::move(p)); };
    ASSERT_TRUE(send_frame(*q.enc, 4, PacketSink::of(collect)));
    ASSERT_TRUE(q.enc->encode(nullptr, PacketSink::of(collect)));
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0]->pts, 4);
}

}  // namespace
}  // namespace brenvik::ff
