/*
 * Captures one audio source and appends its samples to the source's buffer, placed on a timeline
 * that starts at `origin`. `capture_audio_on` opens and starts a client, then wakes about every 10
 * ms and empties the packets that have gathered. It returns success both when asked to stop and
 * when the selected device has changed, so a caller must look at the stop flag to tell them apart.
 * Failures of the client come back as errors.
 */
#include "audio/capture.hpp"

#include <algorithm>
#include <span>
#include <thread>

#include "audio/mic_processor.hpp"
#include "audio/source_buffer.hpp"
#include "clock/clock.hpp"
#include "log/log.hpp"

namespace brenvik::audio {
namespace {

using platform::AudioClient;
using platform::AudioEndpoint;
using platform::AudioSystem;
using platform::EndpointKind;

// The longest run of zeros that one silent packet can add.
constexpr size_t SILENCE_VALUES = 2 * FRAMES_PER_SECOND;  // 1 s of stereo
constexpr int64_t DEVICE_CHECK_TICKS = 2 * TICKS_PER_SECOND;

struct OpenedCapture {
    std::unique_ptr<AudioClient> client;
    std::optional<std::string> device_id;  // absent for process loopback
    std::string label;
};

Result<OpenedCapture> open_classic(AudioSystem& system,
                                   const std::optional<std::string>& selector) {
    auto endpoint = BRENVIK_TRY(find_device(system, selector));
    // System sound is taken from an output endpoint, a microphone from an input endpoint.
    const EndpointKind kind = selector ? EndpointKind::Capture : EndpointKind::Render;
    auto client = BRENVIK_TRY(system.open_client(*endpoint, kind));
    auto id = BRENVIK_TRY(endpoint->id());
    return OpenedCapture{std::move(client), std::move(id), device_name(*endpoint)};
}

Result<OpenedCapture> open_capture(AudioSystem& system, const AudioSource& source) {
    // System sound is first tried through process loopback, which leaves out the program's own
    // sounds. If that fails, the ordinary endpoint is used and they are recorded too.
    if (!source.selector) {
        auto loopback = system.open_process_loopback();
        if (loopback)
            return OpenedCapture{std::move(*loopback), std::nullopt, "all programs except brenvik"};
        log::info(CAPTURE_TARGET, "system audio: the sounds of brenvik are recorded as well: {:#}",
                  loopback.error());
    }
    return open_classic(system, source.selector);
}

// True when the selector still resolves to the endpoint being captured.
bool same_device(AudioSystem& system, const std::optional<std::string>& selector,
                 const std::string& device_id) {
    auto endpoint = find_device(system, selector);
    // A selector that finds nothing counts as a change, so a vanished device ends the capture.
    if (!endpoint) return false;
    auto id = (*endpoint)->id();
    return id && *id == device_id;
}

}  // namespace

Result<void> capture_audio_on(AudioSystem& system, const CaptureClock& clock,
                              const AudioSource& source, int64_t origin, const StopFlag& stop,
                              const std::function<void()>& running) {
    const std::string_view name = source_name(source);
    OpenedCapture capture = BRENVIK_TRY(open_capture(system, source));
    AudioClient& client = *capture.client;
    BRENVIK_TRY(client.start());
    log::info(CAPTURE_TARGET, "{}: recording {}", name, capture.label);
    // Called once, after the client has started, so a failure to open or start never reports as
    // running.
    if (running) running();

    const std::vector<float> silence(SILENCE_VALUES, 0.0f);
    std::optional<MicProcessor> mic;
    // For system sound `mic` stays empty, and the samples reach the buffer unprocessed.
    if (source.selector) mic = MicProcessor::create(source.noise);

    int64_t last_check = clock.now();
    for (;;) {
        if (stop.is_set()) {
            (void)client.stop();
            return {};
        }
        clock.sleep_10ms();

        // Several packets may have gathered during the sleep, so all are taken before the stop
        // flag is looked at again.
        for (;;) {
            const uint32_t size = BRENVIK_TRY(client.next_packet_frames());
            if (size == 0) break;
            const platform::CapturedPacket packet = BRENVIK_TRY(client.next_packet());
            const uint64_t n = packet.frames;

            int64_t timestamp = packet.timestamp;
            if (packet.timestamp_error) {
                // Without a usable timestamp the packet is taken to end now, so its start lies its
                // own duration back: a tenth of `FRAMES_PER_SECOND` frames gives 100 ms.
                timestamp =
                    clock.now() - static_cast<int64_t>(n) * TICKS_PER_SECOND / FRAMES_PER_SECOND;
            }
            std::span<const float> values;
            if (packet.silent || !packet.data) {
                // Zeros replace the data of a silent packet, which need not hold any. The timeline
                // still receives its length, up to one second.
                values = std::span(silence).first(std::min<size_t>(2 * n, SILENCE_VALUES));
            } else {
                // Two values per frame, because the samples are interleaved stereo.
                values = std::span(packet.data, 2 * n);
            }
            int64_t position = frame_position(timestamp, origin);
            if (mic) {
                // The processor may shift the position and return fewer values or none, so
                // position and values must be taken over together.
                const MicOutput out = mic->process(position, values);
                position = out.position;
                values = out.values;
            }
            if (!values.empty()) source.buffer->append(position, values);

            // Released only after the append, because `values` can point straight into the
            // packet's memory.
            BRENVIK_TRY(client.release_packet(packet.frames));
        }

        // Process loopback has no device id and skips this check. Other captures look up their
        // device again once more than two seconds have passed, which notices a new default device
        // as well.
        if (capture.device_id && clock.now() - last_check > DEVICE_CHECK_TICKS) {
            if (!same_device(system, source.selector, *capture.device_id)) {
                log::info(CAPTURE_TARGET, "{}: device changed", name);
                (void)client.stop();
                return {};
            }
            last_check = clock.now();
        }
    }
}

}  // namespace brenvik::audio
