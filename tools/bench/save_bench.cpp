// Saves a full 120 s backlog (video at 20 Mbit/s, 60 fps, two AAC tracks) and compares the time
// with writing and syncing a file of the same size by a plain copy in the same folder, both for
// the whole save and for its part beyond the fixed wait for the audio. To show where the time
// goes, the same packets are also written by FFmpeg alone, in the save's order and followed by
// an fsync, once with the index moved to the front as the clip has it (with the time its trailer
// takes to move the data), once left at the end, and, after the rounds, once made whole in memory
// and then written with one call (with the memory that takes, and whether its bytes are those of
// the file made directly). The save itself makes the same file in memory with the samples left
// in their packets, takes in what has arrived during the wait, and writes it in gathered writes;
// the FFmpeg-alone figures show what writing through FFmpeg costs.
//
// Usage: save_bench [folder]   (default: a new folder under the system's temporary folder)

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "clip/backlog.hpp"
#include "clip/save.hpp"
#include "ff/aenc.hpp"
#include "ff/mux.hpp"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using namespace brenvik;
using Clock = std::chrono::steady_clock;

// Fills a backlog in memory with made-up video packets and really encoded audio tones, then times
// clip::save_clip against a plain copy of the clip it has just written. The encoders are opened
// first because the backlog set is built from their stream parameters, and the same two audio
// encoders then supply the packets. Each round saves, copies and deletes both files, and the best
// time of each kind enters the final ratio. A failed step ends the program through die().
constexpr int FPS = 60;
constexpr uint32_t SECONDS = 120;
constexpr int64_t VIDEO_BITRATE = 20'000'000;
// A key frame every 120 frames, which is two seconds.
constexpr int GOP = 2 * FPS;

[[noreturn]] void die(const std::string& what) {
    fmt::print(stderr, "save_bench: {}\n", what);
    std::exit(1);
}

// Parameters of a real H.264 stream of the recording's shape, from a briefly opened encoder.
ff::StreamParams h264_params() {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) die("libx264 is not in this FFmpeg build");
    ff::CodecContextPtr ctx(avcodec_alloc_context3(codec));
    ctx->width = 1920;
    ctx->height = 1080;
    ctx->pix_fmt = AV_PIX_FMT_NV12;
    ctx->time_base = {1, FPS};
    ctx->framerate = {FPS, 1};
    ctx->gop_size = GOP;
    ctx->max_b_frames = 0;
    ctx->bit_rate = VIDEO_BITRATE;
    // Has to be set before the encoder opens. It puts the parameter sets in the codec's extradata,
    // where an MP4 file's header takes them from, and not in front of each key frame.
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "preset", "ultrafast", 0);
    const int rc = avcodec_open2(ctx.get(), codec, &opts);
    // avcodec_open2 leaves the entries it did not use in the dictionary, so it is freed before the
    // result is looked at.
    av_dict_free(&opts);
    if (rc < 0) die("libx264 did not open");
    return ff::stream_params_from_encoder(ctx.get()).value();
}

// Annex B packets of the stream's average size: a start code, a slice header byte, noise.
ff::PacketPtr video_packet(int64_t pts, std::mt19937& rng) {
    const bool key = pts % GOP == 0;
    const int average = static_cast<int>(VIDEO_BITRATE / 8 / FPS);
    // A key frame takes four average sizes and the other 119 share the cost of the extra three.
    // With an average of 41'666 bytes that is 166'664 and 40'616, together 4'999'968 per group,
    // close to the 5'000'000 bytes of two seconds at 20 Mbit/s.
    const int size = key ? average * 4 : average - average * 3 / (GOP - 1);
    ff::PacketPtr p(av_packet_alloc());
    if (av_new_packet(p.get(), size) < 0) die("out of memory");
    uint32_t* words = reinterpret_cast<uint32_t*>(p->data);
    // The mask sets the lowest bit of each byte, so no byte is zero and the 0 0 1 of a start code
    // cannot occur. Both packet sizes are multiples of four, so the words cover the whole packet.
    for (int i = 0; i < size / 4; ++i) words[i] = rng() | 0x01010101u;  // no stray start codes
    p->data[0] = 0;
    p->data[1] = 0;
    p->data[2] = 0;
    p->data[3] = 1;
    // The low five bits are the NAL unit type: 5, an IDR slice, for key frames and 1 for the
    // others.
    p->data[4] = key ? 0x65 : 0x41;
    // Without B-frames, decoding order is display order, so both stamps are equal.
    p->pts = p->dts = pts;
    p->duration = 1;
    if (key) p->flags |= AV_PKT_FLAG_KEY;
    return p;
}

// Real AAC packets of a tone, long enough to cover the backlog, pushed into `backlog`.
void fill_audio(ff::AacEncoder& enc, clip::StreamBacklog& backlog, double hz) {
    const int n = enc.frame_size();
    // Covers 124 s, two more than the video, less at most a partial block lost in the division.
    const int64_t blocks = int64_t{SECONDS + 4} * ff::AacEncoder::SAMPLE_RATE / n;
    std::vector<float> block(2 * static_cast<size_t>(n));
    for (int64_t b = 0; b < blocks; ++b) {
        for (int k = 0; k < n; ++k) {
            // The time comes from the running sample index, not from the place in the block, so
            // the tone continues without a jump between blocks.
            const double t = static_cast<double>(b * n + k) / ff::AacEncoder::SAMPLE_RATE;
            block[2 * k] = block[2 * k + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * hz * t));
        }
        auto r = enc.encode(b * n, block, [&](ff::PacketPtr p) { backlog.push(std::move(p)); });
        if (!r) die(r.error().chain());
    }
}

// Copies `from` to `to` with plain reads and writes, then syncs it to the disk.
void copy_and_sync(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) die("cannot open the copy's files");
    std::vector<char> buf(1 << 20);
    for (;;) {
        const ssize_t got = ::read(in, buf.data(), buf.size());
        if (got < 0) die("read failed");
        if (got == 0) break;
        // write() may take fewer bytes than offered, so the rest is sent again from where it
        // stopped.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buf.data() + done, static_cast<size_t>(got - done));
            if (put < 0) die("write failed");
            done += put;
        }
    }
    // Without the sync the copy would mostly measure writing to the page cache.
    if (::fsync(out) != 0) die("fsync failed");
    ::close(in);
    ::close(out);
}

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The packets of every stream, each shifted to start at 0 in the file, written in time order by
// FFmpeg's own MP4 writer with one fsync at the end.
// A growing file in memory that FFmpeg writes and, to move the index to the front, reads back.
// Its room is taken once, uninitialised, so that only the writes touch it.
struct MemoryFile {
    std::unique_ptr<uint8_t[]> room;
    size_t capacity = 0;
    size_t size = 0;
};

struct MemoryCursor {
    MemoryFile* file;
    int64_t pos = 0;
};

int memory_write(void* opaque, uint8_t* data, int size) {
    auto* c = static_cast<MemoryCursor*>(opaque);
    const size_t end = static_cast<size_t>(c->pos) + static_cast<size_t>(size);
    if (end > c->file->capacity) die("the file outgrew its room in memory");
    std::copy(data, data + size, c->file->room.get() + c->pos);
    c->pos = static_cast<int64_t>(end);
    c->file->size = std::max(c->file->size, end);
    return size;
}

int memory_read(void* opaque, uint8_t* data, int size) {
    auto* c = static_cast<MemoryCursor*>(opaque);
    const int64_t left = static_cast<int64_t>(c->file->size) - c->pos;
    if (left <= 0) return AVERROR_EOF;
    const int n = static_cast<int>(std::min<int64_t>(left, size));
    std::copy_n(c->file->room.get() + c->pos, n, data);
    c->pos += n;
    return n;
}

int64_t memory_seek(void* opaque, int64_t offset, int whence) {
    auto* c = static_cast<MemoryCursor*>(opaque);
    const auto size = static_cast<int64_t>(c->file->size);
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return size;
        case SEEK_SET:
            c->pos = offset;
            break;
        case SEEK_CUR:
            c->pos += offset;
            break;
        case SEEK_END:
            c->pos = size + offset;
            break;
        default:
            return AVERROR(EINVAL);
    }
    return c->pos;
}

AVIOContext* memory_context(MemoryCursor* cursor, bool write) {
    constexpr int SIZE = 256 * 1024;
    auto* buf = static_cast<unsigned char*>(av_malloc(SIZE));
    AVIOContext* pb =
        avio_alloc_context(buf, SIZE, write ? 1 : 0, cursor, write ? nullptr : memory_read,
                           write ? memory_write : nullptr, memory_seek);
    if (!pb) die("out of memory");
    return pb;
}

// The muxer reopens its output by name to read it back; here that is the file in memory.
int memory_open(AVFormatContext* s, AVIOContext** pb, const char*, int flags, AVDictionary**) {
    if (!(flags & AVIO_FLAG_READ) || (flags & AVIO_FLAG_WRITE)) return AVERROR(EINVAL);
    auto* own = static_cast<MemoryCursor*>(s->opaque);
    *pb = memory_context(new MemoryCursor{own->file, 0}, false);
    return 0;
}

int memory_close(AVFormatContext*, AVIOContext* pb) {
    delete static_cast<MemoryCursor*>(pb->opaque);
    av_freep(&pb->buffer);
    avio_context_free(&pb);
    return 0;
}

enum class Target { FileIndexInFront, FileIndexAtEnd, MemoryIndexInFront };

struct AloneRun {
    double trailer_s = 0;     // of which writing the trailer (with the index moved: the shift)
    size_t memory_bytes = 0;  // the file held in memory, for the memory target
};

// With the memory target the whole file is made in memory and then written with one call.
AloneRun mux_alone(const std::string& path, const clip::BacklogSet& set, Target target) {
    AloneRun run;
    const bool index_in_front = target != Target::FileIndexAtEnd;
    MemoryFile memory;
    MemoryCursor cursor{&memory, 0};
    std::vector<std::vector<clip::Packet>> streams{set.video.snapshot()};
    std::vector<const ff::StreamParams*> params{&set.video.params()};
    for (const auto& a : set.audio) {
        streams.push_back(a.snapshot());
        params.push_back(&a.params());
    }
    AVFormatContext* ctx = nullptr;
    if (avformat_alloc_output_context2(&ctx, nullptr, "mp4", path.c_str()) < 0) die("no context");
    for (const ff::StreamParams* p : params) {
        AVStream* st = avformat_new_stream(ctx, nullptr);
        avcodec_parameters_copy(st->codecpar, p->codecpar.get());
        st->codecpar->codec_tag = 0;
        st->time_base = p->time_base;
    }
    if (target == Target::MemoryIndexInFront) {
        memory.capacity = clip::total_backlog_bytes(set) + (16 << 20);
        memory.room.reset(new uint8_t[memory.capacity]);
        ctx->pb = memory_context(&cursor, true);
        ctx->opaque = &cursor;
        ctx->io_open = memory_open;
        ctx->io_close2 = memory_close;
    } else if (avio_open(&ctx->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
        die("avio_open failed");
    }
    AVDictionary* opts = nullptr;
    if (index_in_front) av_dict_set(&opts, "movflags", "+faststart", 0);
    if (avformat_write_header(ctx, &opts) < 0) die("avformat_write_header failed");
    av_dict_free(&opts);
    std::vector<size_t> next(streams.size(), 0);
    for (;;) {
        size_t pick = streams.size();
        for (size_t i = 0; i < streams.size(); ++i) {
            if (next[i] == streams[i].size()) continue;
            const int64_t t = streams[i][next[i]].pts() - streams[i].front().pts();
            if (pick == streams.size() ||
                av_compare_ts(t, params[i]->time_base,
                              streams[pick][next[pick]].pts() - streams[pick].front().pts(),
                              params[pick]->time_base) < 0)
                pick = i;
        }
        if (pick == streams.size()) break;
        AVPacket* p = av_packet_clone(&streams[pick][next[pick]].av());
        p->pts -= streams[pick].front().pts();
        p->dts -= streams[pick].front().pts();
        p->stream_index = static_cast<int>(pick);
        av_packet_rescale_ts(p, params[pick]->time_base, ctx->streams[pick]->time_base);
        if (av_interleaved_write_frame(ctx, p) < 0) die("av_interleaved_write_frame failed");
        av_packet_free(&p);
        ++next[pick];
    }
    const auto trailer_start = Clock::now();
    if (av_write_trailer(ctx) < 0) die("av_write_trailer failed");
    run.trailer_s = seconds_since(trailer_start);
    if (target == Target::MemoryIndexInFront) {
        av_freep(&ctx->pb->buffer);
        avio_context_free(&ctx->pb);
    } else {
        avio_closep(&ctx->pb);
    }
    avformat_free_context(ctx);
    if (target == Target::MemoryIndexInFront) {
        const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0) die("cannot open the file");
        for (size_t done = 0; done < memory.size;) {
            const ssize_t put = ::write(out, memory.room.get() + done, memory.size - done);
            if (put < 0) die("write failed");
            done += static_cast<size_t>(put);
        }
        if (::fsync(out) != 0) die("fsync failed");
        ::close(out);
        run.memory_bytes = memory.size;
        return run;
    }
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0 || ::fsync(fd) != 0) die("fsync failed");
    ::close(fd);
    return run;
}

// FNV-1a over the file's bytes.
uint64_t file_hash(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) die("cannot open " + path);
    std::vector<unsigned char> buf(1 << 20);
    uint64_t h = 14695981039346656037ull;
    for (ssize_t got; (got = ::read(fd, buf.data(), buf.size())) > 0;)
        for (ssize_t i = 0; i < got; ++i) h = (h ^ buf[static_cast<size_t>(i)]) * 1099511628211ull;
    ::close(fd);
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    std::filesystem::path folder;
    if (argc > 1) {
        folder = argv[1];
    } else {
        std::string pattern = (std::filesystem::temp_directory_path() / "save-bench-XXXXXX");
        if (!::mkdtemp(pattern.data())) die("cannot make a temporary folder");
        folder = pattern;
    }
    std::filesystem::create_directories(folder);

    fmt::print("filling a {} s backlog: video at {} Mbit/s, {} fps, two AAC tracks\n", SECONDS,
               VIDEO_BITRATE / 1'000'000, FPS);
    auto aac1 = ff::AacEncoder::open(192000);
    auto aac2 = ff::AacEncoder::open(192000);
    if (!aac1 || !aac2) die("the AAC encoder did not open");
    std::vector<ff::StreamParams> audio_params;
    audio_params.push_back(ff::stream_params_from_encoder(aac1->context()).value());
    audio_params.push_back(ff::stream_params_from_encoder(aac2->context()).value());
    Config config;
    config.backlog.seconds = SECONDS;
    clip::BacklogSet set(clip::StreamBacklog(h264_params(), SECONDS),
                         clip::make_audio_backlogs(std::move(audio_params), config));
    std::mt19937 rng(1);
    for (int64_t pts = 0; pts < int64_t{SECONDS + 2} * FPS; ++pts)
        set.video.push(video_packet(pts, rng));
    fill_audio(*aac1, set.audio[0], 440.0);
    fill_audio(*aac2, set.audio[1], 660.0);
    const uint64_t backlog_bytes = clip::total_backlog_bytes(set);
    fmt::print("backlog holds {:.1f} MB\n", static_cast<double>(backlog_bytes) / 1e6);

    // Best of five for each, in turns, so that none gets a warmer disk cache.
    constexpr double AUDIO_WAIT = 0.300;
    double best_save = 1e9, best_copy = 1e9, best_front = 1e9, best_end = 1e9;
    double best_front_trailer = 0;
    uint64_t clip_bytes = 0;
    for (int round = 0; round < 5; ++round) {
        const std::string clip_file = (folder / fmt::format("clip{}.mp4", round)).string();
        const std::string copy_file = (folder / fmt::format("copy{}.bin", round)).string();
        const std::string alone_file = (folder / fmt::format("alone{}.mp4", round)).string();
        const auto t0 = Clock::now();
        auto saved = clip::save_clip(set, clip_file, clip::ClipLength::Whole, 30);
        const double save_s = seconds_since(t0);
        if (!saved) die(saved.error().chain());
        clip_bytes = std::filesystem::file_size(clip_file);

        const auto t1 = Clock::now();
        copy_and_sync(clip_file, copy_file);
        const double copy_s = seconds_since(t1);
        std::filesystem::remove(copy_file);

        const auto t2 = Clock::now();
        const double front_trailer_s =
            mux_alone(alone_file, set, Target::FileIndexInFront).trailer_s;
        const double front_s = seconds_since(t2);
        std::filesystem::remove(alone_file);
        const auto t3 = Clock::now();
        mux_alone(alone_file, set, Target::FileIndexAtEnd);
        const double end_s = seconds_since(t3);
        std::filesystem::remove(alone_file);

        best_save = std::min(best_save, save_s);
        best_copy = std::min(best_copy, copy_s);
        best_end = std::min(best_end, end_s);
        if (front_s < best_front) {
            best_front = front_s;
            best_front_trailer = front_trailer_s;
        }
        fmt::print(
            "round {}: clip of {:.1f} s, save {:.3f} s, copy and fsync {:.3f} s, FFmpeg alone "
            "{:.3f} s (index in front) {:.3f} s (index at the end)\n",
            round, *saved, save_s, copy_s, front_s, end_s);
        std::filesystem::remove(clip_file);
    }

    // Made in memory apart from the rounds: its writes would otherwise slow the copy that follows.
    double best_memory = 1e9;
    size_t memory_bytes = 0;
    bool same_bytes = false;
    {
        const std::string file_made = (folder / "file.mp4").string();
        mux_alone(file_made, set, Target::FileIndexInFront);
        for (int round = 0; round < 3; ++round) {
            const std::string memory_made = (folder / fmt::format("memory{}.mp4", round)).string();
            const auto t = Clock::now();
            memory_bytes = mux_alone(memory_made, set, Target::MemoryIndexInFront).memory_bytes;
            best_memory = std::min(best_memory, seconds_since(t));
            if (round == 0) same_bytes = file_hash(memory_made) == file_hash(file_made);
            std::filesystem::remove(memory_made);
        }
        std::filesystem::remove(file_made);
    }
    if (argc <= 1) std::filesystem::remove_all(folder);

    const double beyond = best_save - AUDIO_WAIT;
    fmt::print("clip file: {:.1f} MB\n", static_cast<double>(clip_bytes) / 1e6);
    fmt::print("save_clip (includes its {:.3f} s audio wait): {:.3f} s\n", AUDIO_WAIT, best_save);
    fmt::print("  beyond the wait:                            {:.3f} s\n", beyond);
    fmt::print("plain copy of the same bytes with fsync:     {:.3f} s\n", best_copy);
    fmt::print("FFmpeg alone, index moved to the front:      {:.3f} s\n", best_front);
    fmt::print("  of which the trailer (moving the data):     {:.3f} s\n", best_front_trailer);
    fmt::print("FFmpeg alone, index left at the end:         {:.3f} s\n", best_end);
    fmt::print(
        "FFmpeg alone, made in memory, then written:  {:.3f} s (best of 3, after the rounds)\n",
        best_memory);
    fmt::print("  holding {:.1f} MB more while it writes; the same bytes as made in the file: {}\n",
               static_cast<double>(memory_bytes) / 1e6, same_bytes ? "yes" : "NO");
    fmt::print("ratio save / copy: {:.2f}\n", best_save / best_copy);
    fmt::print("ratio save beyond the wait / copy: {:.2f}\n", beyond / best_copy);
    fmt::print(
        "ratio FFmpeg alone / copy: {:.2f} (index in front), {:.2f} (at the end), {:.2f} (in "
        "memory first)\n",
        best_front / best_copy, best_end / best_copy, best_memory / best_copy);
    return 0;
}
