// The audio endpoints and capture clients on PulseAudio (PipeWire serves the same protocol).
// System sound is the monitor of the default sink; microphones are the sources that are not
// monitors. A threaded main loop runs the protocol; every call from the capture thread takes its
// lock, and callbacks only store results and signal. The capture thread waits for the server on
// its own clock and never while it holds a fragment of the stream: the main loop's teardown of a
// lost connection waits for every held fragment, so such a wait could never end.

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clock/clock.hpp"
#include "platform/audio.hpp"
#include "platform/linux/stream_clock.hpp"

namespace brenvik::platform {
namespace {

constexpr uint32_t RATE = 48'000;
constexpr uint32_t FRAME_BYTES = 8;                            // two 32-bit floats
constexpr uint32_t BUFFER_BYTES = RATE / 2 * FRAME_BYTES;      // 500 ms
constexpr uint32_t FRAGMENT_BYTES = RATE / 100 * FRAME_BYTES;  // 10 ms, the polling period
// How long a request may go unanswered before the server counts as gone.
constexpr std::chrono::seconds ANSWER_TIME{5};

using Deadline = std::chrono::steady_clock::time_point;

// Owners of the PulseAudio objects; each lets go with PulseAudio's own call. A stream and an
// operation are let go with the main loop's lock held.
struct MainLoopFree {
    void operator()(pa_threaded_mainloop* loop) const { pa_threaded_mainloop_free(loop); }
};
struct ContextClose {
    void operator()(pa_context* context) const {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
struct StreamUnref {
    void operator()(pa_stream* stream) const { pa_stream_unref(stream); }
};
struct OperationUnref {
    void operator()(pa_operation* op) const { pa_operation_unref(op); }
};
using MainLoopPtr = std::unique_ptr<pa_threaded_mainloop, MainLoopFree>;
using ContextPtr = std::unique_ptr<pa_context, ContextClose>;
using StreamPtr = std::unique_ptr<pa_stream, StreamUnref>;
using OperationPtr = std::unique_ptr<pa_operation, OperationUnref>;

class MainLoopLock {
  public:
    explicit MainLoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~MainLoopLock() { pa_threaded_mainloop_unlock(loop_); }
    MainLoopLock(const MainLoopLock&) = delete;
    MainLoopLock& operator=(const MainLoopLock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
};

// One connection: the main loop thread and the context. Shared by the system and its clients.
class Connection {
  public:
    // The loop thread stops first; then the context goes, then the loop (members in reverse).
    ~Connection() {
        if (loop_) pa_threaded_mainloop_stop(loop_.get());
    }

    static Result<std::shared_ptr<Connection>> open() {
        auto c = std::make_shared<Connection>();
        c->loop_.reset(pa_threaded_mainloop_new());
        if (!c->loop_) return make_error("cannot create the sound server's main loop");
        c->context_.reset(pa_context_new(pa_threaded_mainloop_get_api(c->loop_.get()), "brenvik"));
        if (!c->context_) return make_error("cannot create a sound server context");
        pa_context_set_state_callback(c->context(), &Connection::on_state, c.get());
        if (pa_context_connect(c->context(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return make_error("cannot connect to the sound server: {}", c->error_text());
        }
        if (pa_threaded_mainloop_start(c->loop()) < 0) {
            return make_error("cannot start the sound server's main loop");
        }
        {
            MainLoopLock lock(c->loop());
            const Deadline deadline = deadline_from_now();
            for (;;) {
                const pa_context_state_t state = pa_context_get_state(c->context());
                if (state == PA_CONTEXT_READY) break;
                if (!PA_CONTEXT_IS_GOOD(state)) {
                    return make_error("cannot connect to the sound server: {}", c->error_text());
                }
                if (!c->wait_before(deadline)) {
                    return make_error("cannot connect to the sound server: it does not answer");
                }
            }
        }
        return c;
    }

    pa_threaded_mainloop* loop() const { return loop_.get(); }
    pa_context* context() const { return context_.get(); }

    // Lock held.
    std::string error_text() const { return pa_strerror(pa_context_errno(context())); }
    Result<void> check_alive() const {
        if (pa_context_get_state(context()) != PA_CONTEXT_READY) {
            return make_error("the connection to the sound server was lost: {}", error_text());
        }
        return {};
    }

    // Lock held. Takes the operation and waits for it, whose callback signals the loop; fails
    // when the connection goes down meanwhile.
    Result<void> wait(pa_operation* started, const char* what) {
        const OperationPtr op(started);
        if (!op) return make_error("{}: {}", what, error_text());
        const Deadline deadline = deadline_from_now();
        while (pa_operation_get_state(op.get()) == PA_OPERATION_RUNNING) {
            const bool alive = static_cast<bool>(check_alive());
            if (!alive || !wait_before(deadline)) {
                pa_operation_cancel(op.get());
                if (alive) return make_error("{}: the sound server does not answer", what);
                return make_error("{}: {}", what, error_text());
            }
        }
        return {};
    }

    // Called by callbacks on the main loop thread, lock held.
    void signal() {
        {
            std::lock_guard guard(signal_lock_);
            ++signals_;
        }
        signalled_.notify_all();
    }

    // Lock held once. Lets the loop run until a callback signals, or returns false once
    // `deadline` has passed. The time-out is kept here rather than by a timer of the loop, so a
    // loop thread that is itself stuck cannot hold this thread either.
    bool wait_before(Deadline deadline) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        uint64_t seen = 0;
        {
            // Callbacks signal only with the loop's lock held, so none is missed before the wait.
            std::lock_guard guard(signal_lock_);
            seen = signals_;
        }
        pa_threaded_mainloop_unlock(loop());
        {
            std::unique_lock guard(signal_lock_);
            signalled_.wait_until(guard, deadline, [&] { return signals_ != seen; });
        }
        pa_threaded_mainloop_lock(loop());
        return true;
    }

    static Deadline deadline_from_now() { return std::chrono::steady_clock::now() + ANSWER_TIME; }

  private:
    static void on_state(pa_context*, void* self) { static_cast<Connection*>(self)->signal(); }

    MainLoopPtr loop_;
    ContextPtr context_;
    std::mutex signal_lock_;
    std::condition_variable signalled_;
    uint64_t signals_ = 0;  // protected by signal_lock_
};

struct DeviceInfo {
    std::string name;  // the server's name of the sink or source: the identifier
    std::optional<std::string> description;
    std::string record_from;  // the source to record: the device itself, or a sink's monitor
    bool is_monitor = false;
};

struct Query {
    Connection* connection;
    std::vector<DeviceInfo> found;
};

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* q = static_cast<Query*>(data);
    if (eol) {
        q->connection->signal();
        return;
    }
    DeviceInfo d{info->name, std::nullopt,
                 info->monitor_source_name ? info->monitor_source_name : "", false};
    if (info->description) d.description = info->description;
    q->found.push_back(std::move(d));
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* q = static_cast<Query*>(data);
    if (eol) {
        q->connection->signal();
        return;
    }
    DeviceInfo d{info->name, std::nullopt, info->name, info->monitor_of_sink != PA_INVALID_INDEX};
    if (info->description) d.description = info->description;
    q->found.push_back(std::move(d));
}

struct ServerQuery {
    Connection* connection;
    std::string default_sink;
    std::string default_source;
};

void on_server(pa_context*, const pa_server_info* info, void* data) {
    auto* q = static_cast<ServerQuery*>(data);
    if (info) {
        if (info->default_sink_name) q->default_sink = info->default_sink_name;
        if (info->default_source_name) q->default_source = info->default_source_name;
    }
    q->connection->signal();
}

class PulseEndpoint final : public AudioEndpoint {
  public:
    explicit PulseEndpoint(DeviceInfo info) : info_(std::move(info)) {}
    std::optional<std::string> friendly_name() override { return info_.description; }
    Result<std::string> id() override { return info_.name; }
    const DeviceInfo& info() const { return info_; }

  private:
    DeviceInfo info_;
};

class PulseClient final : public AudioClient {
  public:
    // Lock held.
    PulseClient(std::shared_ptr<Connection> connection, StreamPtr owned)
        : connection_(std::move(connection)), stream_(std::move(owned)) {
        pa_stream_set_read_callback(stream(), &PulseClient::on_read, this);
    }
    ~PulseClient() override {
        MainLoopLock lock(connection_->loop());
        pa_stream_set_state_callback(stream(), nullptr, nullptr);
        pa_stream_set_read_callback(stream(), nullptr, nullptr);
        if (pa_stream_get_state(stream()) == PA_STREAM_READY) pa_stream_disconnect(stream());
        stream_.reset();
    }

    Result<void> start() override {
        MainLoopLock lock(connection_->loop());
        BRENVIK_TRY(check_alive());
        return connection_->wait(pa_stream_cork(stream(), 0, &PulseClient::on_success, this),
                                 "cannot start the sound stream");
    }

    Result<uint32_t> next_packet_frames() override {
        MainLoopLock lock(connection_->loop());
        BRENVIK_TRY(check_alive());
        const size_t bytes = pa_stream_readable_size(stream());
        if (bytes == static_cast<size_t>(-1)) {
            return make_error("cannot read the sound stream: {}", connection_->error_text());
        }
        return static_cast<uint32_t>((carry_.size() + bytes) / FRAME_BYTES);
    }

    Result<CapturedPacket> next_packet() override {
        MainLoopLock lock(connection_->loop());
        BRENVIK_TRY(check_alive());
        CapturedPacket packet;
        const size_t readable = pa_stream_readable_size(stream());
        if (readable == static_cast<size_t>(-1)) {
            return make_error("cannot read the sound stream: {}", connection_->error_text());
        }
        if (readable == 0) return packet;  // nothing to time
        // The automatic timing updates can lag by far more than a packet, and a monitor's
        // latency includes its sink's, which changes as players come and go: ask afresh, before
        // any fragment is taken.
        const bool timed = static_cast<bool>(connection_->wait(
            pa_stream_update_timing_info(stream(), &PulseClient::on_success, this),
            "cannot read the sound stream's timing"));
        const int64_t timed_at = clock_now();
        BRENVIK_TRY(check_alive());
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream(), &data, &bytes) < 0) {
            return make_error("cannot read the sound stream: {}", connection_->error_text());
        }
        if (bytes == 0) return packet;  // nothing queued after all

        // The unread data begins with this fragment, so the stream's latency when the timing
        // was read is the age of its first frame then (negative for a monitor whose sink
        // renders ahead of playing). The carried-over partial frame is a few bytes older; it is
        // ignored.
        //
        // A server that reports no latency of the device at all (PipeWire's PulseAudio service
        // reports none) counts the newest frame it sent as captured when it answers. It sends a
        // whole graph step at once, up to a step (43 ms at 2048 frames) before the answer, and
        // the frame was captured no later than it arrived here: its arrival is the better time,
        // and never too early.
        pa_usec_t latency = 0;
        int negative = 0;
        std::optional<int64_t> reading;
        if (timed && pa_stream_get_latency(stream(), &latency, &negative) >= 0) {
            const pa_timing_info* info = pa_stream_get_timing_info(stream());
            const bool device_unknown = info && info->source_usec == 0 && info->sink_usec == 0;
            const int64_t as_of =
                device_unknown && arrived_at_ > 0 ? std::min(timed_at, arrived_at_) : timed_at;
            const int64_t age = static_cast<int64_t>(latency) * 10;
            reading = as_of + (negative ? age : -age);
        }

        // Copied and given back at once: nothing below may wait.
        if (!data) {
            // A hole in the stream: silence.
            packet.silent = true;
            packet.frames = static_cast<uint32_t>(bytes / FRAME_BYTES);
        } else {
            const auto* p = static_cast<const uint8_t*>(data);
            std::vector<uint8_t> all(carry_);
            all.insert(all.end(), p, p + bytes);
            const size_t whole = all.size() / FRAME_BYTES * FRAME_BYTES;
            values_.resize(whole / sizeof(float));
            std::memcpy(values_.data(), all.data(), whole);
            carry_.assign(all.begin() + static_cast<ptrdiff_t>(whole), all.end());
            packet.frames = static_cast<uint32_t>(whole / FRAME_BYTES);
            packet.data = values_.data();
        }
        if (pa_stream_drop(stream()) < 0) {
            return make_error("cannot read the sound stream: {}", connection_->error_text());
        }
        const std::optional<int64_t> placed = clock_.place(reading, packet.frames);
        packet.timestamp_error = !placed;
        if (placed) packet.timestamp = *placed;
        return packet;
    }

    // The fragment was copied and given back to the stream when it was taken.
    Result<void> release_packet(uint32_t) override { return {}; }

    Result<void> stop() override {
        MainLoopLock lock(connection_->loop());
        BRENVIK_TRY(check_alive());
        if (pa_stream_disconnect(stream()) < 0) {
            return make_error("cannot stop the sound stream: {}", connection_->error_text());
        }
        return {};
    }

    // Lock held.
    Result<void> check_alive() {
        BRENVIK_TRY(connection_->check_alive());
        if (pa_stream_get_state(stream()) != PA_STREAM_READY) {
            return make_error("the sound stream has ended: {}", connection_->error_text());
        }
        return {};
    }

  private:
    static void on_success(pa_stream*, int, void* self) {
        static_cast<PulseClient*>(self)->connection_->signal();
    }
    static void on_read(pa_stream*, size_t, void* self) {
        static_cast<PulseClient*>(self)->arrived_at_ = clock_now();
    }

    std::shared_ptr<Connection> connection_;
    pa_stream* stream() const { return stream_.get(); }

    StreamPtr stream_;
    std::vector<float> values_;   // the last packet's frames
    std::vector<uint8_t> carry_;  // a partial frame left over from the last fragment
    int64_t arrived_at_ = 0;      // when the newest data came in; lock held
    StreamClock clock_;
};

class PulseSystem final : public AudioSystem {
  public:
    explicit PulseSystem(std::shared_ptr<Connection> connection)
        : connection_(std::move(connection)) {}

    Result<std::unique_ptr<AudioEndpoint>> default_endpoint(EndpointKind kind) override {
        MainLoopLock lock(connection_->loop());
        BRENVIK_TRY(connection_->check_alive());
        ServerQuery server{connection_.get(), {}, {}};
        BRENVIK_TRY(connection_->wait(
            pa_context_get_server_info(connection_->context(), &on_server, &server),
            "cannot read the sound server's defaults"));
        Query q{connection_.get(), {}};
        if (kind == EndpointKind::Render) {
            if (server.default_sink.empty()) return make_error("there is no default sound output");
            BRENVIK_TRY(connection_->wait(
                pa_context_get_sink_info_by_name(connection_->context(),
                                                 server.default_sink.c_str(), &on_sink, &q),
                "cannot read the default sound output"));
        } else {
            if (server.default_source.empty()) return make_error("there is no default sound input");
            BRENVIK_TRY(connection_->wait(
                pa_context_get_source_info_by_name(connection_->context(),
                                                   server.default_source.c_str(), &on_source, &q),
                "cannot read the default sound input"));
        }
        if (q.found.empty()) return make_error("the default sound device has gone");
        return std::make_unique<PulseEndpoint>(std::move(q.found.front()));
    }

    Result<std::vector<std::unique_ptr<AudioEndpoint>>> capture_endpoints() override {
        MainLoopLock lock(connection_->loop());
        BRENVIK_TRY(connection_->check_alive());
        Query q{connection_.get(), {}};
        BRENVIK_TRY(connection_->wait(
            pa_context_get_source_info_list(connection_->context(), &on_source, &q),
            "cannot list the sound inputs"));
        std::vector<std::unique_ptr<AudioEndpoint>> endpoints;
        for (auto& d : q.found) {
            // A monitor records a sink's output: that is system sound, not a microphone.
            if (!d.is_monitor) endpoints.push_back(std::make_unique<PulseEndpoint>(std::move(d)));
        }
        return endpoints;
    }

    Result<std::unique_ptr<AudioClient>> open_client(AudioEndpoint& endpoint,
                                                     EndpointKind) override {
        const DeviceInfo& device = static_cast<PulseEndpoint&>(endpoint).info();
        if (device.record_from.empty()) return make_error("the sound output has no monitor");

        MainLoopLock lock(connection_->loop());
        BRENVIK_TRY(connection_->check_alive());
        const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, RATE, 2};
        pa_channel_map map;
        pa_channel_map_init_stereo(&map);
        StreamPtr owned(pa_stream_new(connection_->context(), "brenvik", &format, &map));
        if (!owned) {
            return make_error("cannot create a sound stream: {}", connection_->error_text());
        }
        pa_stream* stream = owned.get();
        auto client = std::make_unique<PulseClient>(connection_, std::move(owned));
        pa_stream_set_state_callback(stream, &PulseSystem::on_stream_state, connection_.get());

        pa_buffer_attr attr;
        attr.maxlength = BUFFER_BYTES;
        attr.fragsize = FRAGMENT_BYTES;
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_record(stream, device.record_from.c_str(), &attr, flags) < 0) {
            return make_error("cannot open the sound stream on {}: {}", device.name,
                              connection_->error_text());
        }
        const Deadline deadline = Connection::deadline_from_now();
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) {
                return make_error("cannot open the sound stream on {}: {}", device.name,
                                  connection_->error_text());
            }
            if (!connection_->wait_before(deadline)) {
                return make_error(
                    "cannot open the sound stream on {}: the sound server does not "
                    "answer",
                    device.name);
            }
        }
        return std::unique_ptr<AudioClient>(std::move(client));
    }

    Result<std::unique_ptr<AudioClient>> open_process_loopback() override {
        return make_error("PulseAudio does not offer the capture of all other programs");
    }

  private:
    static void on_stream_state(pa_stream*, void* connection) {
        static_cast<Connection*>(connection)->signal();
    }

    std::shared_ptr<Connection> connection_;
};

}  // namespace

// Each connection runs its own main loop: a thread needs nothing beforehand.
void enter_audio_thread() {}

Result<std::unique_ptr<AudioSystem>> AudioSystem::open() {
    auto connection = BRENVIK_TRY(Connection::open());
    return std::unique_ptr<AudioSystem>(std::make_unique<PulseSystem>(std::move(connection)));
}

}  // namespace brenvik::platform
