#pragma once
// The rules the tick and the reload follow, kept apart from the App so that each can be checked
// on its own: which setting changes restart a recording, when a monitor change does, how a
// series of failures is reported and retried, the configuration file watch and the tooltip.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/config.hpp"

namespace brenvik::app {

using SteadyClock = std::chrono::steady_clock;

// The settings that the recording depends on; a change of any of them restarts it. The other
// settings are read where they are used.
struct RecordingSettings {
    // The same seven fields as `Audio`, but the gain compares as a number (-0 equals 0).
    struct AudioSettings {
        bool system = true;
        bool mic = true;
        std::string mic_device;
        Tracks tracks = Tracks::Mixed;
        float mic_gain_db = 0.0f;
        NoiseReduction mic_noise_reduction = NoiseReduction::Low;
        uint32_t bitrate_kbit = 192;

        bool operator==(const AudioSettings&) const = default;
    };

    Video video;  // every field: a new one restarts the recording unless it is taken out
    AudioSettings audio;
    uint32_t backlog_seconds = 120;

    bool operator==(const RecordingSettings&) const = default;
};

RecordingSettings recording_settings(const Config& config);

// True when a setting that the recording depends on differs.
bool recording_settings_differ(const Config& old_config, const Config& new_config);

// What the device watch knows of a monitor.
struct WatchedMonitor {
    std::string name;                // device name
    std::optional<float> hdr_white;  // present exactly for an HDR monitor
};

// Why the recording of `recorded` (with its SDR white level) no longer matches the monitor that
// the configuration selects; none when it still does or when no monitor is listed.
std::optional<std::string> monitor_change_reason(const Config& config,
                                                 const std::vector<WatchedMonitor>& monitors,
                                                 std::string_view recorded,
                                                 std::optional<float> recorded_hdr_white);

// A series of recording failures: it starts with the first report and ends when a recording has
// run for a minute or a reload restarts it. Retries come 5, 10, 20, 40, then every 60 s.
class FailureSeries {
  public:
    struct Report {
        bool log = false;    // the text differs from the one logged last, or a series begins
        bool toast = false;  // a series begins
    };

    Report report(const std::string& text, SteadyClock::time_point now);
    // The series is over: the next failure toasts again, after 5 s.
    void end();
    // A recording started: no retry is due.
    void started() { next_retry_.reset(); }

    bool healthy() const { return healthy_; }
    std::optional<SteadyClock::time_point> next_retry() const { return next_retry_; }

  private:
    bool healthy_ = true;
    std::string last_failure_;
    std::chrono::seconds retry_delay_{5};
    std::optional<SteadyClock::time_point> next_retry_;
};

// The configuration file's state as the watch sees it: missing (or not queryable), or its
// last-write time in 100-ns units.
using FileState = std::optional<uint64_t>;

// Changes of the configuration file count once they are seen on two ticks in a row.
class ConfigWatch {
  public:
    // Taken by every reload: the time it saw, and nothing pending.
    void reloaded(FileState write_time) {
        recorded_ = write_time;
        pending_ = NothingPending{};
    }
    // One tick's look at the file; true when a change is confirmed and the file must be reloaded.
    bool observe(FileState now);

  private:
    struct NothingPending {};
    std::optional<uint64_t> recorded_;
    std::variant<NothingPending, FileState> pending_;
};

// The private working set in MiB, to the nearest.
uint64_t memory_mib(uint64_t bytes);

// "brenvik: recording" or "brenvik: not recording", the memory line when known, and while
// recording the video buffer bound.
std::string tooltip_text(bool recording, std::optional<uint64_t> memory_bytes,
                         const Config& config);

// The saved-clip toast title; the size in MB to the nearest, at least 1.
std::string saved_clip_title(double seconds, std::optional<uint64_t> size_bytes);

}  // namespace brenvik::app
