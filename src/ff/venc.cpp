#include "ff/venc.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/pixdesc.h>
}

#include "base/thread.hpp"
#include "ff/check.hpp"
#include "log/log.hpp"

namespace brenvik::ff {

namespace {

// The AMF encoders of FFmpeg 5.1 take no keyframe request from a frame's picture type: their
// keyframes follow their own count of frames.
constexpr std::array<EncoderOption, 4> AV1_AMF_OPTIONS{{
    {"usage", "transcoding"},
    {"quality", "balanced"},
    {"rc", "vbr_peak"},
    // AMF's AV1 encoder pads 1080 lines to 1088 unless told to align for 1080p.
    {"align", "1080p"},
}};
constexpr std::array<EncoderOption, 3> AMF_OPTIONS{{
    {"usage", "transcoding"},
    {"quality", "balanced"},
    {"rc", "vbr_peak"},
}};
constexpr std::array<EncoderOption, 1> VAAPI_OPTIONS{{{"rc_mode", "VBR"}}};
constexpr std::array<EncoderOption, 4> NVENC_OPTIONS{{
    {"preset", "p4"},
    {"tune", "hq"},
    {"rc", "vbr"},
    // Every keyframe an IDR, so a clip can start at any of them.
    {"forced-idr", "1"},
}};
// Software encoders standing in on a machine without a hardware one: fast presets, and no
// look-ahead, so that a frame leaves the encoder as soon as its thread has coded it (a clip then
// ends at the moment it is saved) and the encoder keeps few frames in memory. Their threads come
// from software_thread_options.
constexpr std::array<EncoderOption, 5> X264_OPTIONS{{
    {"preset", "veryfast"},
    {"rc-lookahead", "0"},
    // Without look-ahead x264 turns the macroblock tree off itself, with a warning.
    {"mbtree", "0"},
    // Without constant frame durations x264 holds every frame back until the next one arrives.
    {"x264-params", "sync-lookahead=0:force-cfr=1"},
    // A keyframe asked for by its picture type is an IDR, so a clip can start at it.
    {"forced-idr", "1"},
}};
constexpr std::array<EncoderOption, 2> X265_OPTIONS{{
    {"preset", "ultrafast"},
    // Otherwise a keyframe asked for is a plain I frame, often no point a clip can start at.
    {"forced-idr", "1"},
}};
// SVT-AV1 takes keyframe requests only in its random-access structure at constant quality, so in
// this low-delay mode its keyframes follow its own count of frames.
constexpr std::array<EncoderOption, 2> SVTAV1_OPTIONS{{
    {"preset", "12"},
    {"la_depth", "0"},
}};

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool codec_takes(const AVCodec* codec, AVPixelFormat format) {
    if (!codec->pix_fmts) return true;
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
        if (*p == format) return true;
    return false;
}

struct DictFree {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

// Pixels per second that one thread of each software encoder codes with room to spare at its
// preset on the content of a desktop (tools/bench/video_bench).
constexpr uint64_t X264_PIXELS_PER_THREAD = 1920 * 1080 * 20;
constexpr uint64_t X265_PIXELS_PER_THREAD = 1920 * 1080 * 5;
constexpr uint64_t SVTAV1_PIXELS_PER_THREAD = 1920 * 1080 * 10;
// More threads than this gain an encoder of these frame sizes nothing.
constexpr unsigned MAX_SOFTWARE_THREADS = 16;

unsigned threads_for(const VideoEncoderSettings& s, uint64_t pixels_per_thread, unsigned cores) {
    const uint64_t rate = uint64_t{s.width} * s.height * s.fps;
    const uint64_t wanted = (rate + pixels_per_thread - 1) / pixels_per_thread;
    const unsigned limit = std::clamp(cores, 1u, MAX_SOFTWARE_THREADS);
    return static_cast<unsigned>(std::clamp<uint64_t>(wanted, 1, limit));
}

// Frames an encoder may code at once: each but one is held back, for at most 50 ms in all.
unsigned frames_in_flight(uint32_t fps) {
    return fps / 20 + 1;
}

// The frames a software encoder's queue holds: 50 ms, at least one, at most three.
size_t queue_frames(uint32_t fps) {
    return std::clamp<size_t>(fps / 20, 1, 3);
}

}  // namespace

std::vector<ThreadOption> software_thread_options(std::string_view name,
                                                  const VideoEncoderSettings& settings,
                                                  unsigned cores) {
    const unsigned in_flight = frames_in_flight(settings.fps);
    if (name == "libx264") {
        const unsigned n = threads_for(settings, X264_PIXELS_PER_THREAD, cores);
        // Each frame thread but one holds a frame back; threads on slices of one frame hold none
        // but need more CPU.
        return {{"threads", std::to_string(n)},
                {"thread_type", n <= in_flight ? "frame" : "slice"}};
    }
    if (name == "libx265") {
        const unsigned n = threads_for(settings, X265_PIXELS_PER_THREAD, cores);
        // Rows of a frame are coded in parallel by the pool; a frame thread takes about four. Its
        // banner went straight to standard error, past the log; only its errors go there now.
        const unsigned frames = std::clamp((n + 3) / 4, 1u, in_flight);
        return {{"x265-params",
                 fmt::format("log-level=error:rc-lookahead=0:cutree=0:pools={}:frame-threads={}", n,
                             frames)}};
    }
    if (name == "libsvtav1") {
        const unsigned n = threads_for(settings, SVTAV1_PIXELS_PER_THREAD, cores);
        // Low delay: no frame waits for later ones (SVT-AV1 then runs on three threads at
        // most). It refuses a peak rate equal to the target; without a peak it keeps the target.
        return {{"svtav1-params", fmt::format("mbr=0:pred-struct=1:lp={}", n)}};
    }
    return {};
}

std::span<const EncoderOption> encoder_options(std::string_view name) {
    if (name == "av1_amf") return AV1_AMF_OPTIONS;
    if (ends_with(name, "_amf")) return AMF_OPTIONS;
    if (ends_with(name, "_vaapi")) return VAAPI_OPTIONS;
    if (ends_with(name, "_nvenc")) return NVENC_OPTIONS;
    if (name == "libx264") return X264_OPTIONS;
    if (name == "libx265") return X265_OPTIONS;
    if (name == "libsvtav1") return SVTAV1_OPTIONS;
    return {};
}

Result<VideoEncoder> VideoEncoder::open(std::string_view name, const platform::Device& device,
                                        const VideoEncoderSettings& settings) {
    HwDevice hw_device = BRENVIK_TRY(create_hw_device(device));
    HwFrames frames = BRENVIK_TRY(create_hw_frames(hw_device, settings.width, settings.height));
    if (name.find('\0') != std::string_view::npos)
        return make_error("nul byte found in provided data");
    const std::string c_name(name);
    const AVCodec* codec = avcodec_find_encoder_by_name(c_name.c_str());
    if (!codec) return make_error("encoder {} is not in this FFmpeg build", name);
    CodecContextPtr allocated(avcodec_alloc_context3(codec));
    if (!allocated) return make_error("avcodec_alloc_context3 failed");

    VideoEncoder enc;
    enc.device_ = std::move(hw_device);
    enc.name_ = c_name;
    enc.context_ = std::move(allocated);
    enc.frames_ = std::move(frames);
    AVCodecContext* context = enc.context_.get();

    context->width = static_cast<int>(settings.width);
    context->height = static_cast<int>(settings.height);
    context->time_base = AVRational{1, static_cast<int>(settings.fps)};
    context->framerate = AVRational{static_cast<int>(settings.fps), 1};
    context->bit_rate = settings.bit_rate;
    context->rc_max_rate = settings.bit_rate;
    context->rc_buffer_size = static_cast<int>(static_cast<uint32_t>(settings.bit_rate));
    context->gop_size = static_cast<int>(2 * settings.fps);
    context->max_b_frames = 0;
    context->color_primaries = AVCOL_PRI_BT709;
    context->color_trc = AVCOL_TRC_BT709;
    context->colorspace = AVCOL_SPC_BT709;
    context->color_range = AVCOL_RANGE_MPEG;
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (enc.frames_.is_hardware()) {
        const auto* fc = reinterpret_cast<const AVHWFramesContext*>(enc.frames_.context->data);
        context->pix_fmt = fc->format;
        context->sw_pix_fmt = fc->sw_format;
        context->hw_frames_ctx = av_buffer_ref(enc.frames_.context.get());
        if (!context->hw_frames_ctx) return make_error("av_buffer_ref failed");
    } else {
        // Frames in memory: NV12 where the encoder takes it, else the planar 4:2:0 layout that
        // every software encoder of this FFmpeg takes.
        const AVPixelFormat format =
            codec_takes(codec, AV_PIX_FMT_NV12) ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
        BRENVIK_TRY(set_memory_frame_format(enc.frames_, format));
        context->pix_fmt = format;
        context->sw_pix_fmt = format;
    }

    AVDictionary* raw_options = nullptr;
    for (const EncoderOption& o : encoder_options(name))
        av_dict_set(&raw_options, std::string(o.key).c_str(), std::string(o.value).c_str(), 0);
    for (const ThreadOption& o :
         software_thread_options(name, settings, std::thread::hardware_concurrency()))
        av_dict_set(&raw_options, o.key.c_str(), o.value.c_str(), 0);
    enc.queue_frames_ = queue_frames(settings.fps);
    const int opened = avcodec_open2(context, codec, &raw_options);
    std::unique_ptr<AVDictionary, DictFree> options(raw_options);
    if (log::enabled(log::Level::Warn)) {
        const AVDictionaryEntry* e = nullptr;
        while ((e = av_dict_get(options.get(), "", e, AV_DICT_IGNORE_SUFFIX)))
            log::warn(VENC_LOG_TARGET, "{}: option {} was not accepted", name, e->key);
    }
    options.reset();
    BRENVIK_TRY(ff_check(opened, fmt::format("open {}", name)));
    return enc;
}

VideoEncoder::VideoEncoder() = default;
VideoEncoder::VideoEncoder(VideoEncoder&&) noexcept = default;

VideoEncoder::~VideoEncoder() {
    drop();
}

namespace {

// Receives until the encoder has nothing more; every packet goes to `take`.
template <class Take>
Result<void> receive_all(AVCodecContext* context, Take&& take) {
    for (;;) {
        PacketPtr packet(av_packet_alloc());
        if (!packet) return make_error("av_packet_alloc failed");
        const int r = avcodec_receive_packet(context, packet.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
        BRENVIK_TRY(ff_check(r, "avcodec_receive_packet"));
        if (packet->duration == 0) packet->duration = 1;
        take(std::move(packet));
    }
}

}  // namespace

// The thread of an encoder of frames in memory and its queue. The thread alone uses the codec
// context while it runs; the owner's thread uses it again once the thread has ended.
struct VideoEncoder::Worker {
    struct Job {
        FramePtr frame;
        PacketSink sink;
    };

    AVCodecContext* context = nullptr;  // the encoder's, borrowed
    size_t capacity = 1;
    std::mutex mutex;
    std::condition_variable changed;  // guarded by mutex, as are the fields below
    std::deque<Job> queue;
    bool stop = false;     // end after the queue, or at once with `discard`
    bool discard = false;  // drop queued frames and packets
    bool gone = false;     // the thread has ended
    bool sent = false;     // the encoder got a frame
    std::optional<Error> error;
    Thread thread;

    void run() {
        struct Gone {
            Worker& w;
            ~Gone() {
                std::lock_guard lock(w.mutex);
                w.gone = true;
                w.changed.notify_all();
            }
        } gone_on_exit{*this};
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return !queue.empty() || stop; });
            if (queue.empty() || discard) return;
            Job job = std::move(queue.front());
            queue.pop_front();
            changed.notify_all();
            lock.unlock();
            auto coded = code(job);
            job.frame.reset();
            lock.lock();
            if (!coded) {
                error = std::move(coded).error();
                queue.clear();
            }
            changed.notify_all();
            if (error) return;
        }
    }

    Result<void> code(const Job& job) {
        const int r = avcodec_send_frame(context, job.frame.get());
        {
            std::lock_guard lock(mutex);
            sent = sent || r >= 0;
        }
        BRENVIK_TRY(ff_check(r, "avcodec_send_frame"));
        return receive_all(context, [&](PacketPtr p) {
            std::unique_lock lock(mutex);
            if (discard) return;
            lock.unlock();
            job.sink(std::move(p));
        });
    }
};

void VideoEncoder::choose_picture_type(AVFrame& frame) {
    if (frame.pts < next_keyframe_pts_) {
        frame.pict_type = AV_PICTURE_TYPE_NONE;
        return;
    }
    frame.pict_type = AV_PICTURE_TYPE_I;
    const int64_t interval = context_->gop_size;
    next_keyframe_pts_ = (frame.pts / interval + 1) * interval;
}

Result<void> VideoEncoder::encode(AVFrame* frame, const PacketSink& sink) {
    if (frame) choose_picture_type(*frame);
    if (frame && !frames_.is_hardware() && !ended_) {
        if (!worker_) {
            worker_ = std::make_unique<Worker>();
            worker_->context = context_.get();
            worker_->capacity = queue_frames_;
            worker_->thread = Thread("video encoder", [w = worker_.get()] { w->run(); });
        }
        FramePtr ref(av_frame_clone(frame));
        if (!ref) return make_error("av_frame_clone failed");
        std::unique_lock lock(worker_->mutex);
        Worker& w = *worker_;
        w.changed.wait(lock, [&] { return w.queue.size() < w.capacity || w.error || w.gone; });
        if (!w.error && !w.gone) {
            w.queue.push_back({std::move(ref), sink});
            w.changed.notify_all();
            return {};
        }
        lock.unlock();
        // The thread has ended: its error is this call's.
        auto stopped = stop_worker(true);
        failed_ = true;
        if (!stopped) return stopped;
        return make_error("the encoder's thread has ended");
    }
    if (!frame) {
        ended_ = true;
        if (worker_) {
            if (auto stopped = stop_worker(false); !stopped) {
                failed_ = true;
                return stopped;
            }
        }
    }
    if (!sent_frame_ && (!frame || ended_without_frames_)) {
        // Nothing to drain; answer as FFmpeg does to input after the end of stream.
        if (!ended_without_frames_) {
            ended_without_frames_ = true;
            return {};
        }
        failed_ = true;
        return std::unexpected(ff_check(AVERROR_EOF, "avcodec_send_frame").error());
    }
    sent_frame_ = true;
    if (auto sent = ff_check(avcodec_send_frame(context_.get(), frame), "avcodec_send_frame");
        !sent) {
        failed_ = true;
        return std::unexpected(std::move(sent).error());
    }
    auto received = receive_all(context_.get(), [&](PacketPtr p) { sink(std::move(p)); });
    if (!received) failed_ = true;
    return received;
}

bool VideoEncoder::queue_full() const {
    if (!worker_) return false;
    std::lock_guard lock(worker_->mutex);
    return worker_->queue.size() >= worker_->capacity;
}

void VideoEncoder::discard_queued() {
    if (worker_ && !stop_worker(true)) failed_ = true;
}

Result<void> VideoEncoder::stop_worker(bool discard) {
    Worker& w = *worker_;
    {
        std::lock_guard lock(w.mutex);
        w.stop = true;
        if (discard) {
            w.discard = true;
            w.queue.clear();
        }
        w.changed.notify_all();
    }
    w.thread.join();
    // Only frames the encoder took count: one that never arrived leaves nothing to drain.
    sent_frame_ = sent_frame_ || w.sent;
    std::optional<Error> error = std::move(w.error);
    worker_.reset();
    if (error) return std::unexpected(std::move(*error));
    return {};
}

void VideoEncoder::drop() {
    if (worker_ && !stop_worker(true)) failed_ = true;
    if (!context_) return;
    if (!sent_frame_ && avcodec_is_open(context_.get())) {
        // SVT-AV1 never returns from closing an encoder that got no frame, so every open encoder
        // gets one before it is closed; its packets are dropped with the rest of the drain.
        if (auto frame = alloc_hw_frame(frames_)) {
            (*frame)->pts = 0;
            sent_frame_ = avcodec_send_frame(context_.get(), frame->get()) >= 0;
        }
        failed_ = !sent_frame_;
    }
    if (sent_frame_ && !failed_) {
        if (avcodec_send_frame(context_.get(), nullptr) < 0) {
            failed_ = true;
        } else if (!receive_all(context_.get(), [](PacketPtr) {})) {
            failed_ = true;
        }
    }
    context_.reset();
    frames_ = HwFrames{};
    device_ = HwDevice{};
    name_.clear();
}

}  // namespace brenvik::ff
