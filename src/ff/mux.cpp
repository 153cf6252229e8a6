/*
 * Packs already encoded streams into an MP4, on disk or in memory. Both ways of opening share one
 * function that creates the streams, connects the output and writes the header; packets then go in
 * one by one, and finishing writes the trailer and closes the output. Whether memory_ is set tells
 * the two kinds apart, and the finishing call must match the kind opened.
 */
#include "ff/mux.hpp"

#include "base/panic.hpp"
#include "base/text.hpp"
#include "ff/check.hpp"

namespace brenvik::ff {

// The parameters, extradata included, are copied, so the result does not depend on the encoder
// staying alive.
Result<StreamParams> stream_params_from_encoder(const AVCodecContext* encoder) {
    CodecParametersPtr par(avcodec_parameters_alloc());
    if (!par) return make_error("avcodec_parameters_alloc failed");
    StreamParams out;
    out.time_base = encoder->time_base;
    BRENVIK_TRY(ff_check(avcodec_parameters_from_context(par.get(), encoder),
                         "avcodec_parameters_from_context"));
    out.codecpar = std::move(par);
    return out;
}

Result<std::vector<StreamParams>> collect_audio_stream_params(
    std::span<const AVCodecContext* const> encoders) {
    std::vector<StreamParams> out;
    out.reserve(encoders.size());
    for (const AVCodecContext* ctx : encoders)
        out.push_back(BRENVIK_TRY(stream_params_from_encoder(ctx)));
    return out;
}

// avformat_free_context does not close `pb`, so the output goes first. `pb` is still null when
// opening failed before the output was connected.
void Muxer::ContextClose::operator()(AVFormatContext* ctx) const {
    if (ctx->flags & AVFMT_FLAG_CUSTOM_IO)
        LayoutOutput::release(ctx);
    else if (ctx->pb)
        avio_closep(&ctx->pb);
    avformat_free_context(ctx);
}

Result<Muxer> Muxer::open(std::string_view path, std::span<const StreamParams* const> streams) {
    if (!is_valid_utf8(path)) return make_error("path is not valid Unicode");
    // c_str() would end at an embedded nul and name a different, shorter path.
    if (const size_t nul = path.find('\0'); nul != std::string_view::npos)
        return make_error("nul byte found in provided data at position: {}", nul);
    return make(std::string(path).c_str(), streams, nullptr);
}

Result<Muxer> Muxer::open_in_memory(std::span<const StreamParams* const> streams) {
    return make(nullptr, streams, std::make_unique<LayoutOutput>());
}

Result<Muxer> Muxer::make(const char* path, std::span<const StreamParams* const> streams,
                          std::unique_ptr<LayoutOutput> memory) {
    AVFormatContext* raw = nullptr;
    BRENVIK_TRY(ff_check(avformat_alloc_output_context2(&raw, nullptr, "mp4", path),
                         "avformat_alloc_output_context2"));
    // Closes the file (when open) and frees the context on every failure below.
    ContextPtr ctx(raw);

    // Kept apart from the streams because avformat_write_header may replace a stream's time base;
    // `write` converts from these to the final ones.
    std::vector<AVRational> time_bases;
    time_bases.reserve(streams.size());
    for (const StreamParams* s : streams) time_bases.push_back(s->time_base);

    for (const StreamParams* s : streams) {
        AVStream* st = avformat_new_stream(ctx.get(), nullptr);
        if (!st) return make_error("avformat_new_stream failed");
        BRENVIK_TRY(ff_check(avcodec_parameters_copy(st->codecpar, s->codecpar.get()),
                             "avcodec_parameters_copy"));
        // Players want hvc1 for HEVC in MP4; the others take the muxer's default tag.
        st->codecpar->codec_tag =
            st->codecpar->codec_id == AV_CODEC_ID_HEVC ? MKTAG('h', 'v', 'c', '1') : 0;
        st->time_base = s->time_base;
    }

    if (memory)
        BRENVIK_TRY(memory->attach(ctx.get()));
    else
        BRENVIK_TRY(ff_check(avio_open(&ctx->pb, path, AVIO_FLAG_WRITE), "avio_open"));

    AVDictionary* opts = nullptr;
    // Asks for the index in front of the samples. The in-memory output depends on the read-back
    // pass this triggers.
    av_dict_set(&opts, "movflags", "+faststart", 0);
    const int rc = avformat_write_header(ctx.get(), &opts);
    // The header call leaves unused options in the dictionary, so it is freed before the result is
    // checked.
    av_dict_free(&opts);
    BRENVIK_TRY(ff_check(rc, "avformat_write_header"));

    return Muxer(std::move(time_bases), std::move(memory), std::move(ctx));
}

Result<void> Muxer::write(size_t index, const AVPacket& packet, int64_t offset) {
    // The timestamps are changed on a clone, leaving the caller's packet untouched.
    PacketPtr clone(av_packet_clone(&packet));
    if (!clone) return make_error("av_packet_clone failed");
    // Unsigned arithmetic: the shift wraps instead of overflowing.
    clone->pts =
        static_cast<int64_t>(static_cast<uint64_t>(clone->pts) - static_cast<uint64_t>(offset));
    // `offset` is in the stream's source time base, hence subtracted before rescaling: 90500 with
    // offset 90000 becomes 500.
    clone->dts =
        static_cast<int64_t>(static_cast<uint64_t>(clone->dts) - static_cast<uint64_t>(offset));
    clone->stream_index = static_cast<int>(index);
    if (index >= time_bases_.size())
        panicf("stream index {} beyond the muxer's {} streams", index, time_bases_.size());
    av_packet_rescale_ts(clone.get(), time_bases_[index], ctx_->streams[index]->time_base);
    // Registered before the write, since the samples may go out during this call or a later one.
    // The clone of a reference-counted packet shares its bytes, so the addresses match.
    if (memory_) memory_->add_sample_memory(packet.data, static_cast<size_t>(packet.size));
    // Takes over the clone's reference and may queue the packet to order it against the other
    // streams.
    const int rc = av_interleaved_write_frame(ctx_.get(), clone.get());
    clone.reset();
    BRENVIK_TRY(ff_check(rc, "av_interleaved_write_frame"));
    return {};
}

Result<void> Muxer::write_trailer() {
    const int rc = av_write_trailer(ctx_.get());
    // Closes the output before the result is checked, so that happens on failure too. With the
    // time bases cleared, a later `write` panics at its index check.
    ctx_.reset();
    time_bases_.clear();
    BRENVIK_TRY(ff_check(rc, "av_write_trailer"));
    return {};
}

Result<void> Muxer::finish() && {
    if (memory_) panic("finish called on a muxer opened in memory");
    return write_trailer();
}

Result<std::optional<Mp4Layout>> Muxer::finish_in_memory() && {
    if (!memory_) panic("finish_in_memory called on a muxer opened on disk");
    // The index is written during the trailer, so the layout can be taken only afterwards. An
    // empty optional means the shape did not fit, which is distinct from a write error.
    BRENVIK_TRY(write_trailer());
    return memory_->take();
}

}  // namespace brenvik::ff
