#include "support/pipewire_tone.hpp"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "clock/clock.hpp"

namespace brenvik::testing_support {
namespace {

constexpr uint32_t RATE = 48'000;
constexpr uint32_t FRAME_BYTES = 8;

struct Player {
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    const std::vector<float>* frames = nullptr;
    size_t lead_frames = 0;
    // Written on the stream's data thread.
    std::atomic<size_t> next{0};         // frames handed to the graph so far
    std::atomic<int64_t> played_at{-1};  // when frame `lead_frames` plays, monotonic nanoseconds
    std::atomic<int64_t> done_at{0};     // when the frames handed so far have all played
    bool error = false;  // on the calling thread, whose loop runs the stream's events
};

// On the stream's data thread, in the graph cycle that plays what it is given.
void on_process(void* data) {
    auto* p = static_cast<Player*>(data);
    pw_buffer* b = pw_stream_dequeue_buffer(p->stream);
    if (!b) return;
    spa_data& d = b->buffer->datas[0];
    if (!d.data) {
        pw_stream_queue_buffer(p->stream, b);
        return;
    }
    uint32_t n = d.maxsize / FRAME_BYTES;
    if (b->requested) n = std::min<uint32_t>(n, static_cast<uint32_t>(b->requested));
    pw_time t{};
    pw_stream_get_time_n(p->stream, &t, sizeof t);
    // The first frame of this buffer sounds after the device's delay and whatever is still queued.
    int64_t ahead = 0;
    if (t.rate.denom) ahead = t.delay * 1'000'000'000 * t.rate.num / t.rate.denom;
    ahead += static_cast<int64_t>((t.buffered + t.queued / FRAME_BYTES) * 1'000'000'000 / RATE);

    const size_t total = p->frames->size() / 2;
    const size_t next = p->next;
    const size_t take = std::min<size_t>(n, total - std::min(total, next));
    auto* out = static_cast<float*>(d.data);
    if (take) std::memcpy(out, p->frames->data() + 2 * next, take * FRAME_BYTES);
    std::memset(out + 2 * take, 0, (n - take) * FRAME_BYTES);
    if (p->played_at < 0 && next + take > p->lead_frames) {
        p->played_at =
            t.now + ahead + static_cast<int64_t>((p->lead_frames - next) * 1'000'000'000 / RATE);
    }
    if (take) p->done_at = t.now + ahead + static_cast<int64_t>(take * 1'000'000'000ull / RATE);
    p->next = next + take;
    d.chunk->offset = 0;
    d.chunk->stride = FRAME_BYTES;
    d.chunk->size = n * FRAME_BYTES;
    pw_stream_queue_buffer(p->stream, b);
}

void on_state(void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto* p = static_cast<Player*>(data);
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
        p->error = true;
    }
}

const pw_stream_events EVENTS = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = on_state;
    e.process = on_process;
    return e;
}();

int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

std::optional<int64_t> play_on_pipewire(const std::string& sink, const std::vector<float>& frames,
                                        size_t lead_frames, std::string& error) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
    // Making a context reads the user's name with getpwuid, which is not thread-safe: players
    // on several threads set up and tear down one at a time.
    static std::mutex setting_up;
    std::unique_lock setup(setting_up);

    Player p;
    p.frames = &frames;
    p.lead_frames = lead_frames;
    p.loop = pw_main_loop_new(nullptr);
    if (!p.loop) {
        error = "cannot create a PipeWire main loop";
        return std::nullopt;
    }
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY,
                                             "Playback", PW_KEY_TARGET_OBJECT, sink.c_str(),
                                             PW_KEY_NODE_NAME, "brenvik tests", nullptr);
    p.stream = pw_stream_new_simple(pw_main_loop_get_loop(p.loop), "tone", props, &EVENTS, &p);
    if (!p.stream) {
        error = "cannot create a PipeWire stream";
        pw_main_loop_destroy(p.loop);
        return std::nullopt;
    }
    uint8_t pod[256];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod, sizeof pod);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = RATE;
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    // RT_PROCESS: the buffer is filled in the cycle that plays it, so its time is that cycle's.
    const auto flags = static_cast<pw_stream_flags>(
        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    const bool connected =
        pw_stream_connect(p.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) >= 0;
    setup.unlock();
    if (!connected) {
        error = "cannot connect a PipeWire stream to " + sink;
    } else {
        // The loop runs on this thread only to notice errors; the data thread plays. It wakes
        // every 10 ms to see whether everything has sounded.
        const auto duration = std::chrono::nanoseconds(frames.size() / 2 * 1'000'000'000ull / RATE);
        const int64_t give_up = monotonic_ns() + (duration + std::chrono::seconds(10)).count();
        pw_loop* loop = pw_main_loop_get_loop(p.loop);
        pw_loop_enter(loop);
        for (;;) {
            pw_loop_iterate(loop, 10);
            if (p.error) {
                error = "the PipeWire stream to " + sink + " failed";
                break;
            }
            if (p.next >= frames.size() / 2 && monotonic_ns() > p.done_at) break;
            if (monotonic_ns() > give_up) {
                error = "the tone into " + sink + " did not play";
                break;
            }
        }
        pw_loop_leave(loop);
    }
    std::optional<int64_t> result;
    if (error.empty() && p.played_at >= 0) {
        result = clock_now() + (p.played_at - monotonic_ns()) * TICKS_PER_SECOND / 1'000'000'000;
    }
    setup.lock();
    pw_stream_destroy(p.stream);
    pw_main_loop_destroy(p.loop);
    setup.unlock();
    if (!result && error.empty()) error = "the tone into " + sink + " did not play";
    return result;
}

}  // namespace brenvik::testing_support
