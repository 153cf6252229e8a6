#include "clip/save.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/panic.hpp"
#include "base/paths.hpp"
#include "ff/mux.hpp"

namespace brenvik::clip {

namespace {

// The audio mix runs this far behind real time; waiting lets it catch up with the video copy.
constexpr auto AUDIO_CATCH_UP = std::chrono::milliseconds(300);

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

    if (const std::string folder = parent_path(path); !folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(fs_path(folder), ec);
        if (ec) return make_error(os_error_text(ec));
    }

    if (auto written = mux_slices(path, params, slices); !written) {
        // Only ever a file of ours: a folder that happens to sit at the path stays.
        const std::filesystem::path p = fs_path(path);
        std::error_code ignored;
        if (!std::filesystem::is_directory(std::filesystem::symlink_status(p, ignored)))
            std::filesystem::remove(p, ignored);
        return std::unexpected(std::move(written).error());
    }
    return static_cast<double>(end - start_pts) * static_cast<double>(tv.num) /
           static_cast<double>(tv.den);
}

}  // namespace brenvik::clip
