#include "ff/venc.hpp"

#include <array>
#include <cstring>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/pixdesc.h>
}

#include "ff/check.hpp"
#include "log/log.hpp"

namespace brenvik::ff {

namespace {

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
// Software encoders standing in on a machine without a hardware one: the fastest settings that
// still keep 1920x1080 at 60 fps real-time on eight cores (tools/bench/video_bench).
constexpr std::array<EncoderOption, 1> X264_OPTIONS{{{"preset", "veryfast"}}};
constexpr std::array<EncoderOption, 1> X265_OPTIONS{{{"preset", "ultrafast"}}};
constexpr std::array<EncoderOption, 2> SVTAV1_OPTIONS{{
    {"preset", "12"},
    // SVT-AV1 refuses a peak rate equal to the target; without a peak it keeps the target.
    {"svtav1-params", "mbr=0"},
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

}  // namespace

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
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context) return make_error("avcodec_alloc_context3 failed");

    VideoEncoder enc;
    enc.device_ = std::move(hw_device);
    enc.name_ = c_name;
    enc.context_ = context;
    enc.frames_ = std::move(frames);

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

VideoEncoder::VideoEncoder(VideoEncoder&& other) noexcept
    : device_(std::move(other.device_)),
      name_(std::move(other.name_)),
      context_(std::exchange(other.context_, nullptr)),
      frames_(std::move(other.frames_)),
      failed_(other.failed_),
      sent_frame_(other.sent_frame_),
      ended_without_frames_(other.ended_without_frames_) {}

VideoEncoder& VideoEncoder::operator=(VideoEncoder&& other) noexcept {
    if (this != &other) {
        drop();
        device_ = std::move(other.device_);
        name_ = std::move(other.name_);
        context_ = std::exchange(other.context_, nullptr);
        frames_ = std::move(other.frames_);
        failed_ = other.failed_;
        sent_frame_ = other.sent_frame_;
        ended_without_frames_ = other.ended_without_frames_;
    }
    return *this;
}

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

Result<void> VideoEncoder::encode(AVFrame* frame, const PacketSink& sink) {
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
    if (auto sent = ff_check(avcodec_send_frame(context_, frame), "avcodec_send_frame"); !sent) {
        failed_ = true;
        return std::unexpected(std::move(sent).error());
    }
    auto received = receive_all(context_, [&](PacketPtr p) { sink(std::move(p)); });
    if (!received) failed_ = true;
    return received;
}

void VideoEncoder::drop() {
    if (!context_) return;
    if (!sent_frame_ && avcodec_is_open(context_)) {
        // SVT-AV1 never returns from closing an encoder that got no frame, so every open encoder
        // gets one before it is closed; its packets are dropped with the rest of the drain.
        if (auto frame = alloc_hw_frame(frames_)) {
            (*frame)->pts = 0;
            sent_frame_ = avcodec_send_frame(context_, frame->get()) >= 0;
        }
        failed_ = !sent_frame_;
    }
    if (sent_frame_ && !failed_) {
        if (avcodec_send_frame(context_, nullptr) < 0) {
            failed_ = true;
        } else if (!receive_all(context_, [](PacketPtr) {})) {
            failed_ = true;
        }
    }
    avcodec_free_context(&context_);
    frames_ = HwFrames{};
    device_ = HwDevice{};
    name_.clear();
}

}  // namespace brenvik::ff
