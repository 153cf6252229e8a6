#include "clip/save.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/panic.hpp"
#include "base/paths.hpp"
#include "ff/mux.hpp"
#include "log/log.hpp"
#include "platform/pending_file.hpp"

namespace brenvik::clip {

namespace {

// The audio mix runs this far behind real time; waiting lets it catch up with the video copy.
constexpr auto AUDIO_CATCH_UP = std::chrono::milliseconds(300);

// A clip is written under such a name in its folder and renamed once it is complete.
constexpr std::string_view PENDING_PREFIX = ".brenvik-";
constexpr std::string_view PENDING_SUFFIX = ".part";

std::string pending_path(std::string_view folder) {
    std::random_device random;
    // Two 32-bit draws form one 64-bit id, printed as 16 hex digits with leading zeros.
    const uint64_t id = (static_cast<uint64_t>(random()) << 32) ^ random();
    return join_path(folder, fmt::format("{}{:016x}{}", PENDING_PREFIX, id, PENDING_SUFFIX));
}

bool is_pending_name(std::string_view name) {
    // Strictly longer, so a name with nothing between prefix and suffix doesn't match.
    return name.size() > PENDING_PREFIX.size() + PENDING_SUFFIX.size() &&
           name.starts_with(PENDING_PREFIX) && name.ends_with(PENDING_SUFFIX);
}

struct ClipSlice {
    std::span<const Packet> packets;
    int64_t offset = 0;  // becomes 0 in the file
    AVRational time_base{0, 1};
};

// Number of packets with pts below `pts`; the copy is in increasing pts order.
size_t count_before(std::span<const Packet> packets, int64_t pts) {
    return static_cast<size_t>(
        std::partition_point(packets.begin(), packets.end(),
                             [pts](const Packet& p) { return p.pts() < pts; }) -
        packets.begin());
}

// The slice whose front packet goes into the file next: the earliest, the lower stream (video)
// first at equal times. Null when every slice is done.
ClipSlice* next_in_time(std::vector<ClipSlice>& slices) {
    ClipSlice* pick = nullptr;
    for (ClipSlice& s : slices) {
        if (s.packets.empty()) continue;
        if (!pick || av_compare_ts(s.packets.front().pts() - s.offset, s.time_base,
                                   pick->packets.front().pts() - pick->offset, pick->time_base) < 0)
            pick = &s;
    }
    return pick;
}

enum class Until {
    End,
    // Before the last packet any audio slice holds: the audio after it may still be on its way,
    // and then it would come first.
    AudioMayBeMissing,
};

// Writes the slices' packets in time order and takes them off the slices; each written one is
// added to `written`.
Result<void> write_in_time_order(ff::Muxer& muxer, std::vector<ClipSlice>& slices, Until until,
                                 std::vector<const AVPacket*>& written) {
    for (;;) {
        if (until == Until::AudioMayBeMissing &&
            std::any_of(slices.begin() + 1, slices.end(),
                        [](const ClipSlice& s) { return s.packets.empty(); }))
            return {};
        ClipSlice* pick = next_in_time(slices);
        if (!pick) return {};
        if (until == Until::AudioMayBeMissing && pick != &slices.front() &&
            pick->packets.size() == 1)
            return {};
        const size_t index = static_cast<size_t>(pick - slices.data());
        BRENVIK_TRY(muxer.write(index, pick->packets.front().av(), pick->offset));
        written.push_back(&pick->packets.front().av());
        pick->packets = pick->packets.subspan(1);
    }
}

// True, with the packets taken off `slices`, when the slices begin with `written` in time order.
bool take_written(std::vector<ClipSlice>& slices, std::span<const AVPacket* const> written) {
    for (const AVPacket* packet : written) {
        ClipSlice* pick = next_in_time(slices);
        if (!pick || &pick->packets.front().av() != packet) return false;
        pick->packets = pick->packets.subspan(1);
    }
    return true;
}

// FFmpeg writing the file itself, for when it did not make it in memory in the expected shape.
Result<void> write_on_disk(const std::string& path, std::span<const ff::StreamParams* const> params,
                           std::vector<ClipSlice> slices) {
    log::warn("brenvik::clip",
              "the clip could not be made in memory as expected; FFmpeg writes it to the file");
    auto muxer = BRENVIK_TRY(ff::Muxer::open(path, params));
    std::vector<const AVPacket*> written;
    BRENVIK_TRY(write_in_time_order(muxer, slices, Until::End, written));
    return std::move(muxer).finish();
}

// The clip's video and each audio track cut to its span: from the first video packet's time up
// to `end`.
std::vector<ClipSlice> clip_slices(const BacklogSet& backlogs, std::span<const Packet> video,
                                   std::span<const std::vector<Packet>> audio, int64_t end) {
    const AVRational tv = backlogs.video.params().time_base;
    const int64_t start_pts = video.front().pts();
    std::vector<ClipSlice> slices;
    slices.push_back({video, start_pts, tv});
    for (size_t i = 0; i < backlogs.audio.size(); ++i) {
        const AVRational ta = backlogs.audio[i].params().time_base;
        const int64_t a = av_rescale_q(start_pts, tv, ta);
        const int64_t b = av_rescale_q(end, tv, ta);
        const std::span<const Packet> copy(audio[i]);
        const size_t lo = count_before(copy, a);
        const size_t hi = std::max(lo, count_before(copy, b));
        slices.push_back({copy.subspan(lo, hi - lo), a, ta});
    }
    return slices;
}

}  // namespace

Result<double> save_clip(const BacklogSet& backlogs, std::string_view path, ClipLength length,
                         uint32_t short_seconds) {
    const auto copied_at = std::chrono::steady_clock::now();
    const std::vector<Packet> video = backlogs.video.snapshot();

    const auto first_key =
        std::find_if(video.begin(), video.end(), [](const Packet& p) { return p.is_key(); });
    if (first_key == video.end()) return make_error("the backlog holds no keyframe yet");

    const AVRational tv = backlogs.video.params().time_base;
    const int64_t end = video.back().pts() + video.back().duration();
    const size_t first = static_cast<size_t>(first_key - video.begin());
    size_t start = first;
    if (length == ClipLength::Short && first + 1 < video.size()) {
        if (tv.num == 0) panic("video time base with a zero numerator");
        const int64_t limit = end - static_cast<int64_t>(short_seconds) * tv.den / tv.num;
        for (size_t i = first + 1; i < video.size(); ++i) {
            if (!video[i].is_key()) continue;
            if (video[i].pts() > limit) break;
            start = i;
        }
    }
    const std::span<const Packet> clip_video = std::span(video).subspan(start);
    const int64_t start_pts = clip_video.front().pts();

    std::vector<const ff::StreamParams*> params{&backlogs.video.params()};
    for (const StreamBacklog& a : backlogs.audio) params.push_back(&a.params());

    // The file is made in memory, its samples left where the packets hold them. During the wait
    // for the audio it takes what has arrived; after it, the rest.
    auto muxer = BRENVIK_TRY(ff::Muxer::open_in_memory(params));
    std::vector<const AVPacket*> written;
    std::vector<std::vector<Packet>> early_audio;
    std::vector<std::vector<Packet>> audio;
    if (!backlogs.audio.empty()) {
        early_audio = snapshot_backlogs(backlogs.audio);
        std::vector<ClipSlice> early = clip_slices(backlogs, clip_video, early_audio, end);
        BRENVIK_TRY(write_in_time_order(muxer, early, Until::AudioMayBeMissing, written));
        std::this_thread::sleep_until(copied_at + AUDIO_CATCH_UP);
        audio = snapshot_backlogs(backlogs.audio);
    }
    const std::vector<ClipSlice> slices = clip_slices(backlogs, clip_video, audio, end);
    std::vector<ClipSlice> rest = slices;
    // A backlog trimmed meanwhile can leave out packets taken early; then they all go again.
    if (!take_written(rest, written)) {
        muxer = BRENVIK_TRY(ff::Muxer::open_in_memory(params));
        rest = slices;
        written.clear();
    }
    BRENVIK_TRY(write_in_time_order(muxer, rest, Until::End, written));
    const std::optional<ff::Mp4Layout> layout = BRENVIK_TRY(std::move(muxer).finish_in_memory());

    const std::string folder = parent_path(path);
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(fs_path(folder), ec);
        if (ec) return make_error("{}: {}", folder, os_error_text(ec));
    }

    // Nothing ever shows under the clip's own name until the whole clip is on disk.
    const std::string pending_name = pending_path(folder);
    auto pending = platform::PendingFile::create(pending_name);
    if (!pending) return std::unexpected(std::move(pending).error());
    Result<void> written_out =
        layout ? (*pending)->write(layout->pieces()) : write_on_disk(pending_name, params, slices);
    if (written_out) written_out = (*pending)->commit(std::string(path));
    if (!written_out) {
        std::error_code ignored;
        std::filesystem::remove(pending_name, ignored);
        return std::unexpected(std::move(written_out).error());
    }
    return static_cast<double>(end - start_pts) * static_cast<double>(tv.num) /
           static_cast<double>(tv.den);
}

void remove_abandoned_clip_files(std::string_view folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(std::filesystem::path(folder), ec);
    // A folder that can't be opened sets `ec`, so the loop doesn't start, and a failed increment
    // ends it. The name check keeps finished clips and unrelated files away from
    // remove_abandoned_file.
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_pending_name(name)) continue;
        const std::string file = join_path(folder, name);
        if (platform::remove_abandoned_file(file))
            log::info("brenvik::clip", "removed {}, an unfinished clip of a process that ended",
                      file);
    }
}

}  // namespace brenvik::clip
