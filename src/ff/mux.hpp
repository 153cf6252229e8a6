#pragma once
// Stream parameters carried from an encoder to the file, and the MP4 writer.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "ff/av_ptr.hpp"
#include "ff/layout.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

namespace brenvik::ff {

// What a muxer needs to know about one encoded stream. Never changed after it is made, so it can
// be read from any thread without a lock.
struct StreamParams {
    CodecParametersPtr codecpar;
    AVRational time_base{0, 1};
};

Result<StreamParams> stream_params_from_encoder(const AVCodecContext* encoder);

// One entry per context, in order; the first error drops the ones made before it.
Result<std::vector<StreamParams>> collect_audio_stream_params(
    std::span<const AVCodecContext* const> encoders);

// Writes one MP4 file (the index moved to the front when finished), on disk or as an `Mp4Layout`
// in memory. Owned and used by the thread that opened it. Destroyed without `finish`, the file is
// closed without a trailer.
class Muxer {
  public:
    // Stream i of the file is streams[i]; the muxer keeps no reference to them.
    static Result<Muxer> open(std::string_view path, std::span<const StreamParams* const> streams);

    // The same file made in memory, finished with `finish_in_memory`. The layout points into the
    // packets given to `write`: the caller keeps them alive and unchanged while it uses it.
    static Result<Muxer> open_in_memory(std::span<const StreamParams* const> streams);

    // Writes a new reference to `packet` with pts and dts less `offset` (ticks of the stream's
    // source time base); the caller's packet is left as it was. An index beyond the streams is a
    // caller bug.
    Result<void> write(size_t index, const AVPacket& packet, int64_t offset);

    // Writes the trailer and closes the file, whatever the trailer's outcome.
    Result<void> finish() &&;

    // The same for a muxer opened in memory. Nothing when FFmpeg did not write the file in the
    // shape the layout takes (see ff/layout.hpp): it must then be written on disk instead.
    Result<std::optional<Mp4Layout>> finish_in_memory() &&;

  private:
    struct ContextClose {
        void operator()(AVFormatContext* ctx) const;
    };
    using ContextPtr = std::unique_ptr<AVFormatContext, ContextClose>;

    static Result<Muxer> make(const char* path, std::span<const StreamParams* const> streams,
                              std::unique_ptr<LayoutOutput> memory);

    Muxer(std::vector<AVRational> time_bases, std::unique_ptr<LayoutOutput> memory, ContextPtr ctx)
        : time_bases_(std::move(time_bases)), memory_(std::move(memory)), ctx_(std::move(ctx)) {}

    Result<void> write_trailer();

    std::vector<AVRational> time_bases_;
    std::unique_ptr<LayoutOutput> memory_;  // null on disk; declared first, as it outlives ctx_
    ContextPtr ctx_;
};

}  // namespace brenvik::ff
