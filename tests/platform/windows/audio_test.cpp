// The Windows audio backend against the test sound server, which Wine's audio driver serves as
// endpoints named after its sinks and sources. Wine offers neither process loopback nor a
// loopback capture client, so those paths succeed only on a Windows machine.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <span>
#include <thread>

#include "audio/capture.hpp"
#include "audio/devices.hpp"
#include "audio/graph.hpp"
#include "base/case.hpp"
#include "clip/backlog.hpp"
#include "clock/clock.hpp"
#include "ff/mux.hpp"
#include "platform/audio.hpp"
#include "platform/windows/activation_handler.hpp"
#include "platform/windows/agile_check.hpp"
#include "platform/windows/audio_support.hpp"
#include "support/memory_sink.hpp"

namespace brenvik::audio {
namespace {

using platform::AudioSystem;
using platform::EndpointKind;
using testing_support::running_under_wine;

// The descriptions scripts/services.sh gives the test server's sinks and sources.
constexpr const char* SPEAKERS = "Test_Speakers";
// What is played into a sink arrives on its monitor. The microphone has a sink of its own: the
// tone test plays into MIC_FEED and hears it on MIC.
constexpr const char* SPEAKERS_MONITOR = "Monitor of Test_Speakers";
constexpr const char* MIC = "Test_Microphone";
constexpr const char* MIC_FEED = "Test_Microphone_Feed";
constexpr const char* MIC_FEED_MONITOR = "Monitor of Test_Microphone_Feed";

constexpr const char* NEEDS_WINDOWS =
    "needs a Windows machine: Wine has no process loopback and no loopback capture client";

// Googletest runs SetUp on the thread of the test body, before it, so each TEST_F can use the
// audio system and play_tone directly. Threads that a test starts have to enter for themselves.
class WindowsAudio : public ::testing::Test {
  protected:
    void SetUp() override { platform::enter_audio_thread(); }
};

// The test sound server is reached through Wine only.
#define NEEDS_TEST_SOUND_SERVER() \
    if (!running_under_wine()) GTEST_SKIP() << "needs the test sound server under Wine"

bool logged(const testing_support::MemorySink& sink, std::string_view prefix) {
    const auto lines = sink.messages();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.starts_with(prefix); });
}

// Returns nothing, whether the condition came true or the time ran out, so the caller has to check
// afterwards what it waited for. `done` is polled on the calling thread every 10 ms.
void wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST_F(WindowsAudio, CaptureEndpointsAreFoundByTheirNamesInAnyCase) {
    // GTEST_SKIP returns from the function it stands in, which is why this check is a macro used
    // in the test body and not a helper function.
    NEEDS_TEST_SOUND_SERVER();
    const auto names = list_capture_devices();
    // Only presence is checked here, since the order of the names is not fixed.
    for (const char* n : {MIC, SPEAKERS_MONITOR, MIC_FEED_MONITOR}) {
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
    }
    // Wine's order changes between runs: the first match is the first name that holds the text.
    const auto first_with = [&](const std::string& text) {
        // Only the names are lowered, so `text` has to be lower case already.
        return *std::find_if(names.begin(), names.end(), [&](const std::string& n) {
            return to_lower_unicode(n).find(text) != std::string::npos;
        });
    };

    auto system = AudioSystem::open();
    ASSERT_TRUE(system) << system.error().chain();
    struct Case {
        std::string selector;
        std::string name;
    };
    // The microphone's name is also part of its feed's monitor's name.
    const Case cases[] = {
        {"test_micro", first_with("test_micro")},
        {"MONITOR OF test_speakers", SPEAKERS_MONITOR},
        {"phone_FEED", MIC_FEED_MONITOR},
        {"test_", first_with("test_")},
    };
    // The selectors try a change of case and a match in the middle of a name: "phone_FEED" is
    // found inside "Monitor of Test_Microphone_Feed". Those that fit several names expect the
    // first one in the list of this run.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        auto endpoint = find_device(**system, c.selector);
        ASSERT_TRUE(endpoint) << endpoint.error().chain();
        EXPECT_EQ(device_name(**endpoint), c.name);
        // A second search must lead to the same endpoint, so the ids are compared and not just the
        // names.
        auto again = find_device(**system, c.selector);
        ASSERT_TRUE(again);
        EXPECT_EQ(*(*endpoint)->id(), *(*again)->id());
    }
    // Two selectors that only one endpoint each holds; "test_micro" may name the feed's monitor.
    auto speakers = find_device(**system, std::string("of test_speakers"));
    auto feed = find_device(**system, std::string("microphone_feed"));
    ASSERT_TRUE(speakers && feed);
    EXPECT_NE(*(*speakers)->id(), *(*feed)->id());

    // Without a selector, or with an empty one, some endpoint must be found. Which one depends on
    // the sound server, so only a name and an id are asked for.
    for (auto selector : {std::optional<std::string>(), std::optional<std::string>("")}) {
        auto endpoint = find_device(**system, selector);
        ASSERT_TRUE(endpoint) << endpoint.error().chain();
        EXPECT_FALSE(device_name(**endpoint).empty());
        EXPECT_TRUE((*endpoint)->id());
    }

    auto missing = find_device(**system, std::string("Nowhere Mic"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().chain(), "no capture device named \"Nowhere Mic\"");
}

TEST_F(WindowsAudio, TonesArriveOnTheirOwnSourceAtTheirLevelAndTime) {
    NEEDS_TEST_SOUND_SERVER();
    auto* log_sink = testing_support::install_memory_sink();
    const int64_t origin = clock_now();
    StopFlag stop;
    // The speakers' monitor stands in for system sound, which Wine cannot loop back.
    AudioSource mic{std::string(), NoiseReduction::Off, std::make_shared<SourceBuffer>(1.0f)};
    AudioSource speakers{std::string("monitor of test_speakers"), NoiseReduction::Off,
                         std::make_shared<SourceBuffer>(1.0f)};
    Result<void> mic_result, speakers_result;
    auto capture = [&](const AudioSource& source, Result<void>& result) {
        return std::thread([&] {
            platform::enter_audio_thread();
            result = capture_audio(source, origin, stop);
        });
    };
    std::thread mic_thread = capture(mic, mic_result);
    std::thread speakers_thread = capture(speakers, speakers_result);

    // Wine's driver delivers the first packets up to a second after the start.
    wait_until([&] { return log_sink->messages().size() >= 2; }, std::chrono::seconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(1'200));
    std::optional<int64_t> speakers_tone, mic_tone;
    auto player = [](std::optional<int64_t>& start, const char* endpoint, double hz, float level) {
        return std::thread([&start, endpoint, hz, level] {
            platform::enter_audio_thread();
            start = testing_support::play_tone(endpoint, hz, level, 400);
        });
    };
    std::thread speakers_player = player(speakers_tone, SPEAKERS, 1'000.0, 0.5f);
    std::thread mic_player = player(mic_tone, MIC_FEED, 440.0, 0.25f);
    speakers_player.join();
    mic_player.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.set();
    mic_thread.join();
    speakers_thread.join();
    ASSERT_TRUE(mic_result) << mic_result.error().chain();
    ASSERT_TRUE(speakers_result) << speakers_result.error().chain();
    ASSERT_TRUE(speakers_tone && mic_tone);

    struct Expect {
        const char* name;
        const AudioSource& source;
        int64_t tone_start;
        double hz, other_hz, amplitude;
    };
    const Expect expects[] = {
        {"speakers", speakers, *speakers_tone, 1'000.0, 440.0, 0.5},
        {"microphone", mic, *mic_tone, 440.0, 1'000.0, 0.25},
    };
    for (const auto& e : expects) {
        SCOPED_TRACE(e.name);
        const auto q = e.source.buffer->samples();
        const auto heard = testing_support::hear_tone(
            {q.begin(), q.end()}, e.source.buffer->start(), frame_position(e.tone_start, origin),
            e.hz, static_cast<float>(e.amplitude), e.other_hz);
        ASSERT_TRUE(heard) << "no tone arrived";
        const double late_ms = static_cast<double>(heard->late_frames) / 48;
        // Under Wine each played stream's clock is off from the sound server's by an amount of
        // its own, up to about half a second, so there the tone's time is only bounded.
        if (running_under_wine()) {
            EXPECT_GT(late_ms, -100.0);
            EXPECT_LT(late_ms, 1'000.0);
        } else {
            EXPECT_NEAR(late_ms, 0.0, 20.0);
        }
        EXPECT_NEAR(heard->level, e.amplitude, 0.02);
        EXPECT_LT(heard->other_level, 0.05);
    }
    const auto lines = log_sink->messages();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "microphone: recording Monitor of Test_Speakers"),
        lines.end());
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& l) { return l.starts_with("microphone: recording "); }),
        2)
        << "the default microphone's start line";
}

TEST_F(WindowsAudio, SystemSoundFallsBackToClassicLoopbackAndReportsBothFailures) {
    if (!running_under_wine()) GTEST_SKIP() << "shows Wine's failures; a Windows machine has none";
    auto* log_sink = testing_support::install_memory_sink();
    StopFlag stop;
    AudioSource system{std::nullopt, NoiseReduction::Off, std::make_shared<SourceBuffer>(1.0f)};
    const auto result = capture_audio(system, clock_now(), stop);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().chain().starts_with("cannot get the audio capture client: "))
        << result.error().chain();
    // AUDCLNT_E_WRONG_ENDPOINT_TYPE
    EXPECT_TRUE(result.error().chain().ends_with("0x88890003")) << result.error().chain();
    const auto lines = log_sink->messages();
    ASSERT_EQ(lines.size(), 1u);
    const std::string fallback =
        "system audio: the sounds of brenvik are recorded as well: process loopback was not "
        "activated: ";
    EXPECT_TRUE(lines[0].starts_with(fallback)) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("0x80070002)")) << lines[0];
}

// The capture threads enter COM themselves: nothing of this test's thread reaches them.
TEST(WindowsAudioThreads, CaptureThreadsRecordAndRetryOnTheirOwn) {
    NEEDS_TEST_SOUND_SERVER();
    auto* log_sink = testing_support::install_memory_sink();
    Audio audio;
    audio.mic_device = "monitor of test_speakers";
    audio.mic_noise_reduction = NoiseReduction::Off;
    auto graph = build_audio(audio);
    ASSERT_TRUE(graph) << graph.error().chain();
    const auto params = [&] {
        return *ff::stream_params_from_encoder(graph->tracks[0].encoder.context());
    };
    std::vector<clip::StreamBacklog> audio_backlogs;
    audio_backlogs.emplace_back(params(), 10);
    auto backlogs = std::make_shared<clip::BacklogSet>(clip::StreamBacklog(params(), 10),
                                                       std::move(audio_backlogs));
    auto stop = std::make_shared<StopFlag>();
    auto failure = std::make_shared<FailureSlot>();
    auto threads = start_audio_threads(std::move(*graph), backlogs, clock_now(), stop, failure);
    ASSERT_TRUE(threads) << threads.error().chain();
    const auto both_reported = [&] {
        return logged(*log_sink, "microphone: recording Monitor of Test_Speakers") &&
               logged(*log_sink, "system audio: cannot get the audio capture client: ");
    };
    wait_until(both_reported, std::chrono::seconds(10));
    stop->set();
    for (auto& t : *threads) t.join();
    EXPECT_TRUE(both_reported()) << ::testing::PrintToString(log_sink->messages());
    EXPECT_FALSE(failure->get());
}

TEST_F(WindowsAudio, ProcessLoopbackLeavesOutThisProgram) {
    if (running_under_wine()) GTEST_SKIP() << NEEDS_WINDOWS;
    auto* log_sink = testing_support::install_memory_sink();
    const int64_t origin = clock_now();
    StopFlag stop;
    AudioSource system{std::nullopt, NoiseReduction::Off, std::make_shared<SourceBuffer>(1.0f)};
    Result<void> result = make_error("did not end");
    std::thread capture([&] {
        platform::enter_audio_thread();
        result = capture_audio(system, origin, stop);
    });
    wait_until([&] { return logged(*log_sink, "system audio: recording"); },
               std::chrono::seconds(10));
    const auto played = testing_support::play_tone("", 1'000.0, 0.5f, 400);
    stop.set();
    capture.join();
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_EQ(log_sink->messages(),
              std::vector<std::string>{"system audio: recording all programs except brenvik"});
    ASSERT_TRUE(played);
    const auto q = system.buffer->samples();
    EXPECT_FALSE(testing_support::hear_tone({q.begin(), q.end()}, system.buffer->start(),
                                            frame_position(*played, origin), 1'000.0, 0.5f, 440.0))
        << "this program's own sound was recorded";
}

TEST_F(WindowsAudio, ClassicLoopbackRecordsTheDefaultOutputAtItsTime) {
    if (running_under_wine()) GTEST_SKIP() << NEEDS_WINDOWS;
    auto system = AudioSystem::open();
    ASSERT_TRUE(system) << system.error().chain();
    auto output = (*system)->default_endpoint(EndpointKind::Render);
    ASSERT_TRUE(output) << output.error().chain();
    // Opens the client on the render endpoint directly, so classic loopback is tested without
    // process loopback being tried first.
    auto client = (*system)->open_client(**output, EndpointKind::Render);
    ASSERT_TRUE(client) << client.error().chain();
    ASSERT_TRUE((*client)->start());

    const int64_t origin = clock_now();
    SourceBuffer buffer(1.0f);
    // `done` is atomic because the reading loop polls it while the player runs. `played` is a
    // plain variable and is read only after the join.
    std::atomic<bool> done{false};
    std::optional<int64_t> played;
    std::thread player([&] {
        platform::enter_audio_thread();
        played = testing_support::play_tone("", 1'000.0, 0.5f, 400);
        done = true;
    });
    // Read the way the capture loop does until the tone has been played.
    auto drain = [&]() -> Result<void> {
        for (;;) {
            // Zero frames mean that the queue is empty for now, which ends this round without an
            // error.
            if (BRENVIK_TRY((*client)->next_packet_frames()) == 0) return {};
            const auto packet = BRENVIK_TRY((*client)->next_packet());
            // Silent packets and those without a valid time are not stored, but they are still
            // released below, or the next packet could not be fetched.
            if (packet.data && !packet.silent && !packet.timestamp_error) {
                // The samples are interleaved stereo, so a packet of 480 frames holds 960 floats.
                // They are appended before release_packet, because WASAPI guarantees the data only
                // until then.
                buffer.append(frame_position(packet.timestamp, origin),
                              std::span(packet.data, 2 * packet.frames));
            }
            BRENVIK_TRY((*client)->release_packet(packet.frames));
        }
    };
    Result<void> read;
    // play_tone adds 100 ms of silence after the tone, which gives this loop several rounds to
    // read the tone's end before `done` is set. A read error ends the loop early.
    while (!done && read) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        read = drain();
    }
    // Joined before the assertions: a failed one returns from the test, and destroying a thread
    // that is still joinable ends the program.
    player.join();
    ASSERT_TRUE(read) << read.error().chain();
    EXPECT_TRUE((*client)->stop());
    ASSERT_TRUE(played);
    const auto q = buffer.samples();
    const auto heard =
        testing_support::hear_tone({q.begin(), q.end()}, buffer.start(),
                                   frame_position(*played, origin), 1'000.0, 0.5f, 440.0);
    ASSERT_TRUE(heard) << "no tone arrived";
    // 960 frames are 20 ms, the same limit as in the tone test outside Wine.
    EXPECT_NEAR(static_cast<double>(heard->late_frames), 0.0, 960.0);
    EXPECT_NEAR(heard->level, 0.5, 0.02);
}

TEST_F(WindowsAudio, ActivationHandlerIsAnAgileCompletionHandler) {
    using platform::windows::ActivationHandler;
    // The channel makes the handler's life visible: a value arrives when the activation completes,
    // and the channel closes when the handler is destroyed.
    auto [sender, receiver] = make_channel<bool>();
    // Starts with one reference, the creator's, which this test gives back at the very end.
    auto* handler = new ActivationHandler(std::move(sender));
    testing_support::expect_agile(
        static_cast<IInspectable*>(handler),
        {__uuidof(IInspectable), __uuidof(IActivateAudioInterfaceCompletionHandler)},
        __uuidof(IAudioClient));
    // `identity` and `completion` each hold a reference of their own from here on; the one taken
    // for `inspectable` is given back at once.
    IUnknown* identity = nullptr;
    ASSERT_EQ(handler->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&identity)),
              S_OK);
    void* inspectable = nullptr;
    ASSERT_EQ(handler->QueryInterface(__uuidof(IInspectable), &inspectable), S_OK);
    EXPECT_EQ(inspectable, identity);
    static_cast<IUnknown*>(inspectable)->Release();
    IActivateAudioInterfaceCompletionHandler* completion = nullptr;
    ASSERT_EQ(identity->QueryInterface(__uuidof(IActivateAudioInterfaceCompletionHandler),
                                       reinterpret_cast<void**>(&completion)),
              S_OK);

    // The outputs start with values other than the expected ones, so the checks below fail if a
    // method returns S_OK without writing them.
    ULONG iid_count = 7;
    IID* iids = reinterpret_cast<IID*>(1);
    HSTRING class_name = reinterpret_cast<HSTRING>(1);
    TrustLevel trust = FullTrust;
    EXPECT_EQ(handler->GetIids(&iid_count, &iids), S_OK);
    EXPECT_EQ(handler->GetRuntimeClassName(&class_name), S_OK);
    EXPECT_EQ(handler->GetTrustLevel(&trust), S_OK);
    EXPECT_EQ(iid_count, 0u);
    EXPECT_EQ(iids, nullptr);
    EXPECT_EQ(class_name, nullptr);
    EXPECT_EQ(trust, BaseTrust);

    // Called from another thread, as the audio stack does.
    std::thread([&] { EXPECT_EQ(completion->ActivateCompleted(nullptr), S_OK); }).join();
    // The null operation is no obstacle: the call returns S_OK and a value is still sent. Only its
    // arrival is checked, not whether it is true or false.
    EXPECT_TRUE(receiver.recv_timeout(std::chrono::seconds(1)));
    completion->Release();
    identity->Release();
    // The creator's reference is the last: the handler and its sending end go with it.
    EXPECT_EQ(handler->Release(), 0u);
    // Nothing is waiting and the sender is gone, so this reports the closed channel and not a
    // timeout.
    const auto after = receiver.recv_timeout(std::chrono::seconds(1));
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().chain(), "channel is empty and sending half is closed");
}

}  // namespace
}  // namespace brenvik::audio
