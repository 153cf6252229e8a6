// Runs the tray application at its default settings for a while (10 minutes unless told) on the
// test display with a moving picture and a tone, saves a whole clip every minute with the hotkey,
// and prints the process's private memory next to the backlog's payload, which the whole clip
// carries. Once the backlog is full the memory should stay at the payload plus a fixed overhead.
//
// Usage (under the private test services): bash tools/bench/app_memory/run.sh [seconds]

#include <fcntl.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "config/text.hpp"
#include "tray_app.hpp"
#include "x_client.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::atomic<bool> stop{false};

// A full-screen window whose bars move and change colour every frame, so the encoder has real
// work at a steady rate.
void draw_moving_picture() {
    const auto [c, window, gc, w, h] = brenvik::bench::full_screen_window(0);
    for (uint32_t frame = 0; !stop; ++frame) {
        for (int bar = 0; bar < 16; ++bar) {
            const uint32_t colour = ((frame * 7 + bar * 40) & 0xFF) << 16 |
                                    ((frame * 3 + bar * 90) & 0xFF) << 8 | ((bar * 16) & 0xFF);
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
            const int16_t x = static_cast<int16_t>((frame * 9 + bar * 120) % w);
            xcb_rectangle_t r{x, static_cast<int16_t>(bar * (h / 16)), 240,
                              static_cast<uint16_t>(h / 16)};
            xcb_poly_fill_rectangle(c, window, gc, 1, &r);
        }
        xcb_flush(c);
        std::this_thread::sleep_for(16ms);
    }
    xcb_disconnect(c);
}

// A 440 Hz tone into the default sink for the whole run.
void play_tone() {
    const pa_sample_spec sample_format{PA_SAMPLE_FLOAT32LE, 48'000, 2};
    int error = 0;
    pa_simple* s = pa_simple_new(nullptr, "app_memory", PA_STREAM_PLAYBACK, nullptr, "tone",
                                 &sample_format, nullptr, nullptr, &error);
    if (!s) {
        fmt::print(stderr, "no sound server\n");
        std::exit(1);
    }
    std::vector<float> block(4800 * 2);
    uint64_t n = 0;
    while (!stop) {
        for (size_t i = 0; i < block.size(); i += 2, ++n)
            block[i] = block[i + 1] =
                0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * n / 48'000.0));
        pa_simple_write(s, block.data(), block.size() * sizeof(float), &error);
    }
    pa_simple_free(s);
}

// Private resident bytes, as the program's own tooltip counts them.
std::optional<uint64_t> private_bytes(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
    std::string line;
    uint64_t total = 0;
    bool found = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        uint64_t kb = 0;
        words >> key >> kb;
        if (key == "Private_Clean:" || key == "Private_Dirty:") {
            total += kb * 1024;
            found = true;
        }
    }
    return found ? std::optional(total) : std::nullopt;
}

size_t count_files(const fs::path& folder) {
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        ++n;
    return n;
}

double mb(uint64_t bytes) {
    return static_cast<double>(bytes) / 1048576.0;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 600;
    if (argc < 2) {
        fmt::print(stderr, "usage: app_memory <brenvik binary> [seconds]\n");
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / fmt::format("brenvik-app-memory-{}", getpid());
    const fs::path config_dir = dir / "config" / "brenvik";
    const fs::path clips = dir / "clips";
    fs::create_directories(config_dir);
    std::ofstream(config_dir / "config.toml") << brenvik::set_config_entry(
        brenvik::DEFAULT_CONFIG_TEXT, "output", "dir", brenvik::toml_string(clips.string()));

    std::thread picture(draw_moving_picture);
    std::thread tone(play_tone);

    const pid_t pid = brenvik::bench::start_tray_app(argv[1], dir / "config");

    fmt::print("{:>6} {:>12} {:>12} {:>12} {:>8}\n", "t (s)", "private MB", "payload MB",
               "overhead MB", "ratio");
    const auto start = Clock::now();
    uint64_t payload = 0;
    std::vector<std::pair<int, uint64_t>> samples;
    for (int t = 10; t <= seconds; t += 10) {
        std::this_thread::sleep_until(start + std::chrono::seconds(t));
        if (t % 60 == 0) {
            const size_t before = count_files(clips);
            brenvik::bench::press_save_hotkey();
            // The newest clip, once it has stopped growing, is the backlog's payload.
            for (int i = 0; i < 100; ++i) {
                std::this_thread::sleep_for(100ms);
                std::error_code ec;
                std::vector<fs::path> files;
                for (const auto& e : fs::directory_iterator(clips, ec)) files.push_back(e.path());
                if (files.size() <= before) continue;
                std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
                    return fs::last_write_time(a) < fs::last_write_time(b);
                });
                const uint64_t size = fs::file_size(files.back(), ec);
                std::this_thread::sleep_for(500ms);
                if (fs::file_size(files.back(), ec) == size) {
                    payload = size;
                    break;
                }
            }
        }
        const auto memory = private_bytes(pid);
        if (!memory) {
            fmt::print(stderr, "the program ended early\n");
            break;
        }
        samples.emplace_back(t, *memory);
        fmt::print("{:>6} {:>12.1f} {:>12.1f} {:>12.1f} {:>8}\n", t, mb(*memory), mb(payload),
                   payload ? mb(*memory) - mb(payload) : 0.0,
                   payload ? fmt::format("{:.2f}", static_cast<double>(*memory) / payload) : "-");
        std::fflush(stdout);
    }

    // The default backlog is 120 s: from 180 s on it is full and the memory must stay level.
    uint64_t low = UINT64_MAX, high = 0;
    for (const auto& [t, m] : samples) {
        if (t < 180) continue;
        low = std::min(low, m);
        high = std::max(high, m);
    }
    if (high > 0)
        fmt::print(
            "after the backlog filled: {:.1f} to {:.1f} MB (spread {:.1f} MB); last payload "
            "{:.1f} MB, overhead {:.1f} MB\n",
            mb(low), mb(high), mb(high - low), mb(payload),
            mb(samples.back().second) - mb(payload));

    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    stop = true;
    picture.join();
    tone.join();
    fs::remove_all(dir);
    return 0;
}
