// The PulseAudio endpoints and capture clients against the test sound server.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "audio/devices.hpp"
#include "audio/source_buffer.hpp"
#include "audio_tone.hpp"
#include "clock/clock.hpp"
#include "platform/audio.hpp"

namespace brenvik::audio {
namespace {

using platform::AudioSystem;
using platform::EndpointKind;

// Checks the layer below the capture loop: how a selector is resolved to an endpoint, and whether
// packets read from a render endpoint carry usable times. The first test only looks up names and
// ids. The second opens a client, starts it, and pulls packets on the test's thread while another
// thread plays a tone, then compares where the tone sits in the buffer with when it was played.
TEST(AudioEndpoints, MicrophonesAreSourcesThatAreNotMonitors) {
    e2e::required_env("PULSE_SERVER");
    const auto names = list_capture_devices();
    EXPECT_NE(std::find(names.begin(), names.end(), "Test_Microphone"), names.end());
    for (const auto& n : names) EXPECT_EQ(n.find("Monitor of"), std::string::npos) << n;

    auto system = AudioSystem::open();
    ASSERT_TRUE(system) << system.error().chain();
    struct Case {
        std::optional<std::string> selector;
        std::string id;
        std::string name;
    };
    // The last selector is a lower-case fragment: "test_micro" has to find "Test_Microphone", so
    // matching ignores case and accepts part of a name.
    const Case cases[] = {
        {std::nullopt, e2e::required_env("BRENVIK_TEST_SINK"), "Test_Speakers"},
        {std::string(), e2e::required_env("BRENVIK_TEST_MIC"), "Test_Microphone"},
        {std::string("test_micro"), e2e::required_env("BRENVIK_TEST_MIC"), "Test_Microphone"},
    };
    for (const auto& c : cases) {
        auto endpoint = find_device(**system, c.selector);
        ASSERT_TRUE(endpoint) << endpoint.error().chain();
        EXPECT_EQ(*(*endpoint)->id(), c.id);
        EXPECT_EQ(device_name(**endpoint), c.name);
    }
    // A monitor is not offered as a microphone even when it is asked for by its full name.
    auto missing = find_device(**system, std::string("Monitor of Test_Speakers"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().chain(), "no capture device named \"Monitor of Test_Speakers\"");
}

TEST(AudioEndpoints, MonitorPacketsCarryTheirCaptureTime) {
    const std::string sink = e2e::required_env("BRENVIK_TEST_SINK");
    auto system = AudioSystem::open();
    ASSERT_TRUE(system) << system.error().chain();
    auto endpoint = (*system)->default_endpoint(EndpointKind::Render);
    ASSERT_TRUE(endpoint) << endpoint.error().chain();
    auto client = (*system)->open_client(**endpoint, EndpointKind::Render);
    ASSERT_TRUE(client) << client.error().chain();
    ASSERT_TRUE((*client)->start());

    const int64_t origin = clock_now();
    SourceBuffer buffer(1.0f);
    std::atomic<bool> done{false};
    std::optional<int64_t> tone_start;
    std::thread player([&] {
        tone_start = e2e::play_tone(sink, 1'000.0, 0.5f, 300);
        done = true;
    });
    // Read the way the capture loop does until the tone has been played.
    int timestamp_errors = 0;
    while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Empties the queue on each wake-up; a size of zero means no packet is waiting.
        for (;;) {
            auto size = (*client)->next_packet_frames();
            ASSERT_TRUE(size) << size.error().chain();
            if (*size == 0) break;
            auto packet = (*client)->next_packet();
            ASSERT_TRUE(packet) << packet.error().chain();
            if (packet->timestamp_error) ++timestamp_errors;
            if (packet->data && !packet->timestamp_error) {
                // The timestamp decides where the samples go, so packets with a doubtful time are
                // left out. A frame is two interleaved floats, hence twice the frame count.
                buffer.append(frame_position(packet->timestamp, origin),
                              std::span(packet->data, 2 * packet->frames));
            }
            // Packets that were skipped above are released too, before the next one is asked for.
            ASSERT_TRUE((*client)->release_packet(packet->frames));
        }
    }
    player.join();
    ASSERT_TRUE(tone_start);
    EXPECT_LE(timestamp_errors, 2);

    const auto q = buffer.samples();
    const std::vector<float> samples(q.begin(), q.end());
    const auto first = e2e::tone_onset(e2e::left_of(samples), 1'000.0, 0.5f);
    ASSERT_TRUE(first) << "the tone did not arrive";
    // The onset is an index into the samples, so the buffer's start is added: index 9'600 in a
    // buffer starting at frame 480 is frame 10'080, 210 ms after the origin.
    const int64_t heard = buffer.start() + static_cast<int64_t>(*first);
    const int64_t played = frame_position(*tone_start, origin);
    EXPECT_NEAR(static_cast<double>(heard), static_cast<double>(played), 960.0)
        << "the tone arrived " << (heard - played) / 48.0 << " ms after it was played";
    EXPECT_NEAR(e2e::best_tone_amplitude(e2e::left_of(samples), *first, 14'400, 1'000.0), 0.5,
                0.02);
}

}  // namespace
}  // namespace brenvik::audio
