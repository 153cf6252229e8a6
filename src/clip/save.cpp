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
    const uint64_t id = (static_cast<uint64_t>(random()) << 32) ^ random();
    return join_path(folder, fmt::format("{}{:016x}{}", PENDING_PREFIX, id, PENDING_SUFFIX));
}

bool is_pending_name(std::string_view name) {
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

Result<void> mux_slices(std::string_view path, std::span<const ff::StreamParams* const> params,
                        std::vector<ClipSlice>& slices) {
    std::optional<ff::Muxer> muxer;
    {
        auto opened = ff::Muxer::open(path, params);
        if (!opened) return std::unexpected(std::move(opened).error());
        muxer.emplace(std::move(opened).value());
    }
    for (;;) {
        ClipSlice* pick = nullptr;
        for (ClipSlice& s : slices) {
            if (s.packets.empty()) continue;
            // Strictly earlier only, so at equal times the lower stream (video) goes first.
            if (!pick ||
                av_compare_ts(s.packets.front().pts() - s.offset, s.time_base,
                              pick->packets.front().pts() - pick->offset, pick->time_base) < 0)
                pick = &s;
        }
        if (!pick) break;
        const size_t index = static_cast<size_t>(pick - slices.data());
        BRENVIK_TRY(muxer->write(index, pick->packets.front().av(), pick->offset));
        pick->packets = pick->packets.subspan(1);
    }
    ff::Muxer done = std::move(*muxer);
    muxer.reset();
    return std::move(done).finish();
}

}  // namespace

Result<double> save_clip(const BacklogSet& backlogs, std::string_view path, ClipLength length,
                         uint32_t short_seconds) {
    const std::vector<Packet> video = backlogs.video.snapshot();
    std::vector<std::vector<Packet>> audio;
    if (!backlogs.audio.empty()) {
        std::this_thread::sleep_for(AUDIO_CATCH_UP);
        audio = snapshot_backlogs(backlogs.audio);
    }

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
    const int64_t start_pts = video[start].pts();

    std::vector<const ff::StreamParams*> params;
    std::vector<ClipSlice> slices;
    params.push_back(&backlogs.video.params());
    slices.push_back({std::span(video).subspan(start), start_pts, tv});
    for (size_t i = 0; i < backlogs.audio.size(); ++i) {
        const AVRational ta = backlogs.audio[i].params().time_base;
        const int64_t a = av_rescale_q(start_pts, tv, ta);
        const int64_t b = av_rescale_q(end, tv, ta);
        const std::span<const Packet> copy(audio[i]);
        const size_t lo = count_before(copy, a);
        const size_t hi = std::max(lo, count_before(copy, b));
        params.push_back(&backlogs.audio[i].params());
        slices.push_back({copy.subspan(lo, hi - lo), a, ta});
    }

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
    Result<void> written = mux_slices(pending_name, params, slices);
    if (written) written = (*pending)->commit(std::string(path));
    if (!written) {
        std::error_code ignored;
        std::filesystem::remove(pending_name, ignored);
        return std::unexpected(std::move(written).error());
    }
    return static_cast<double>(end - start_pts) * static_cast<double>(tv.num) /
           static_cast<double>(tv.den);
}

void remove_abandoned_clip_files(std::string_view folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(std::filesystem::path(folder), ec);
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
