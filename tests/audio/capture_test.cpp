// The capture loop over a scripted sound system: set-up and its fall-back, the packet rules, the
// device check and how a capture ends.

#include <gtest/gtest.h>

#include <atomic>

#include "audio/capture.hpp"
#include "fake_audio.hpp"
#include "support/memory_sink.hpp"

namespace brenvik::audio {
namespace {

using fakes::FakeDevice;
using fakes::FakePacket;
using fakes::FakePoll;
using fakes::FakeSystem;
using testing_support::install_memory_sink;

// A clock that moves 10 ms per sleep; `on_sleep` lets a test change the world at a given poll.
struct FakeTime {
    // Ticks of 100 ns, so the clock starts at 100 s. A start far above zero leaves room for
    // origins and packet times that lie seconds earlier.
    int64_t now = 1'000'000'000;
    int sleeps = 0;
    // Gets the count of sleeps including the current one and runs after the clock has moved, so a
    // change made at n = 3 is in place before the third poll.
    std::function<void(int)> on_sleep;

    // Both callbacks hold a pointer to this object, so it must outlive the clock and stay in place
    // while a capture uses it.
    CaptureClock clock() {
        return {[this] { return now; },
                [this] {
                    now += 100'000;
                    ++sleeps;
                    if (on_sleep) on_sleep(sleeps);
                }};
    }
};

struct CaptureRun {
    FakeSystem system;
    FakeTime time;
    StopFlag stop;
    AudioSource source{std::nullopt, NoiseReduction::Off, std::make_shared<SourceBuffer>(1.0f)};
    int64_t origin = 0;

    // The script keeps the address of this run's flag, so a copied or moved run would leave it
    // pointing at the old one.
    CaptureRun() { system.script.stop = &stop; }
    Result<void> capture() { return capture_audio_on(system, time.clock(), source, origin, stop); }
};

TEST(CaptureAudio, PacketRules) {
    struct Case {
        const char* name;
        FakePacket packet;
        int64_t start;  // expected timeline start, relative to the origin's frame 0
        size_t values;
        float value;  // every stored value
    };
    // The origin lies 10 s before the fake clock's start, so packets land far from frame 0 and
    // an empty timeline restarts at their position.
    const int64_t now = FakeTime{}.now + 100'000;  // the clock after the first sleep
    // Ten seconds are 100,000,000 ticks, or 480,000 frames at 48 kHz, so a packet stamped `now`
    // starts at frame 480,000.
    const int64_t origin = now - 10 * 10'000'000;
    // The first packet lies 200,000 ticks (20 ms, 960 frames) before now and so starts at 479,040.
    // The silent one keeps its own start 96,000 frames back, but only 48,000 of its frames are
    // stored, as 96,000 stereo values. With a timestamp error the stated time 0 is ignored: the
    // packet is taken to end now, 480 frames after its start.
    const Case cases[] = {
        {"plain packet",
         {std::vector<float>(960, 0.25f), 480, false, false, false, now - 200'000},
         480'000 - 960,
         960,
         0.25f},
        {"two seconds of silence give one second",
         {std::vector<float>(192'000, 0.5f), 96'000, true, false, false, now - 20'000'000},
         480'000 - 96'000,
         96'000,
         0.0f},
        {"null data is silence", {{}, 480, false, true, false, now}, 480'000, 960, 0.0f},
        {"timestamp error places the packet before now",
         {std::vector<float>(960, 0.5f), 480, false, false, true, 0},
         480'000 - 480,
         960,
         0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRun run;
        run.origin = origin;
        run.system.script.polls.push_back(FakePoll{{c.packet}, std::nullopt});
        ASSERT_TRUE(run.capture());
        EXPECT_EQ(run.source.buffer->start(), c.start);
        const auto q = run.source.buffer->samples();
        ASSERT_EQ(q.size(), c.values);
        EXPECT_TRUE(std::all_of(q.begin(), q.end(), [&](float v) { return v == c.value; }));
        // All frames are handed back to the device, also those that were not stored: the silent
        // packet releases 96,000 frames and stores 48,000.
        EXPECT_EQ(run.system.script.released_frames, c.packet.frames);
    }
}

TEST(CaptureAudio, DrainsEveryPacketOfAPoll) {
    CaptureRun run;
    run.origin = run.time.now;
    std::vector<FakePacket> packets;
    for (int i = 0; i < 3; ++i) {
        // Timestamps 100,000 ticks apart are 480 frames apart, the length of one packet, so the
        // three join without a gap or an overlap and the size is just their sum.
        packets.push_back({std::vector<float>(960, 0.1f * static_cast<float>(i + 1)), 480, false,
                           false, false, run.time.now + i * 100'000});
    }
    run.system.script.polls.push_back(FakePoll{packets, std::nullopt});
    ASSERT_TRUE(run.capture());
    EXPECT_EQ(run.source.buffer->size(), 3u * 960u);
    EXPECT_EQ(run.time.sleeps, 2);  // one poll with the packets, one that found the script done
}

TEST(CaptureAudio, SystemAudioFallsBackToTheDefaultOutput) {
    auto* sink = install_memory_sink();
    CaptureRun run;
    ASSERT_TRUE(run.capture());
    EXPECT_EQ(run.system.opened, std::vector<std::string>{"speakers render"});
    EXPECT_EQ(sink->messages(),
              (std::vector<std::string>{
                  "system audio: the sounds of brenvik are recorded as well: process loopback "
                  "is not here",
                  "system audio: recording Speakers"}));
    EXPECT_TRUE(run.system.script.stopped);
}

TEST(CaptureAudio, ProcessLoopbackNeverReportsADeviceChange) {
    auto* sink = install_memory_sink();
    CaptureRun run;
    run.system.loopback_works = true;
    // 500 empty polls of 10 ms make 5 s, well past the 2 s after which a device check would notice
    // the output changed at the third sleep.
    run.system.script.polls.resize(500);
    run.time.on_sleep = [&](int n) {
        if (n == 3) run.system.default_render = FakeDevice{"Headphones", "headphones"};
    };
    ASSERT_TRUE(run.capture());
    EXPECT_EQ(run.system.script.polls_taken, 500);
    EXPECT_EQ(sink->messages(),
              std::vector<std::string>{"system audio: recording all programs except brenvik"});
}

TEST(CaptureAudio, DeviceChangeEndsTheCaptureAtTheFirstCheckAfterTwoSeconds) {
    struct Case {
        const char* name;
        // Nothing for system audio, an empty string for the default microphone, other text for a
        // microphone found by name.
        std::optional<std::string> selector;
        std::function<void(FakeSystem&)> change;
        std::string line;
    };
    const Case cases[] = {
        {"new default output", std::nullopt,
         [](FakeSystem& s) {
             s.default_render = FakeDevice{"Headphones", "headphones"};
         },
         "system audio: device changed"},
        {"new default microphone", std::string(),
         [](FakeSystem& s) {
             s.default_capture = FakeDevice{"Headset", "headset"};
         },
         "microphone: device changed"},
        {"named microphone gone", std::string("built-in"),
         [](FakeSystem& s) { s.captures.clear(); }, "microphone: device changed"},
        {"default output unreadable", std::nullopt, [](FakeSystem& s) { s.default_render.reset(); },
         "system audio: device changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* sink = install_memory_sink();
        CaptureRun run;
        run.source.selector = c.selector;
        run.system.script.polls.resize(1'000);
        // The change comes at 50 ms, yet the capture runs on until the check: after 200 sleeps
        // exactly 20,000,000 ticks have passed, which is not yet more than the limit.
        run.time.on_sleep = [&](int n) {
            if (n == 5) c.change(run.system);
        };
        // A device change is a normal end, not an error, so the caller can open the new device
        // without a wait.
        ASSERT_TRUE(run.capture());
        // Checks happen once more than 20,000,000 ticks have passed: after the 201st poll.
        EXPECT_EQ(run.system.script.polls_taken, 201);
        EXPECT_EQ(sink->messages().back(), c.line);
        EXPECT_TRUE(run.system.script.stopped);
    }
}

TEST(CaptureAudio, SameDeviceKeepsCapturing) {
    CaptureRun run;
    run.source.selector = "MICRO";
    // 7 s of empty polls, so device checks come due and have to find the same device. The single
    // entry in `opened` shows that they do not open it again.
    run.system.script.polls.resize(700);
    ASSERT_TRUE(run.capture());
    EXPECT_EQ(run.system.script.polls_taken, 700);
    EXPECT_EQ(run.system.opened, std::vector<std::string>{"builtin capture"});
}

TEST(CaptureAudio, FailuresEndTheCaptureWithTheirError) {
    struct Case {
        const char* name;
        std::function<void(CaptureRun&)> setup;
        std::string error;
        // Whether the client was already running when the error came; only the failing packet call
        // gets that far.
        bool started;
    };
    const Case cases[] = {
        {"missing microphone", [](CaptureRun& r) { r.source.selector = "usb"; },
         "no capture device named \"usb\"", false},
        {"client does not open", [](CaptureRun& r) { r.system.open_fails = "device in use"; },
         "device in use", false},
        {"client does not start",
         [](CaptureRun& r) { r.system.script.start_fails = "cannot start"; }, "cannot start",
         false},
        {"packet call fails",
         [](CaptureRun& r) {
             r.system.script.polls.resize(3);
             r.system.script.polls.push_back(FakePoll{{}, "the stream has ended"});
         },
         "the stream has ended", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRun run;
        c.setup(run);
        auto result = run.capture();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().chain(), c.error);
        EXPECT_EQ(run.system.script.started, c.started);
        EXPECT_FALSE(run.system.script.stopped);  // a failed capture is not stopped
    }
}

TEST(CaptureAudio, StopFlagSetBeforehandEndsAfterTheSetUp) {
    CaptureRun run;
    run.stop.set();
    ASSERT_TRUE(run.capture());
    // The flag is looked at before the first sleep, but not before the client starts, so even this
    // capture starts and stops the device.
    EXPECT_EQ(run.time.sleeps, 0);
    EXPECT_TRUE(run.system.script.started);
    EXPECT_TRUE(run.system.script.stopped);
}

TEST(CaptureAudio, MicrophoneGoesThroughTheProcessor) {
    // With suppression on, the first suppressor frame is held back: a first packet of 480 frames
    // stores nothing, the second stores 960 values at the first packet's position.
    CaptureRun run;
    run.source.selector = "";
    run.source.noise = NoiseReduction::Low;
    // Puts `t0` at frame 480,000, so the expected start tells the first packet's position from the
    // second's, which would be 480,480.
    run.origin = run.time.now - 10 * 10'000'000;
    const int64_t t0 = run.time.now;
    run.system.script.polls.push_back(
        FakePoll{{{std::vector<float>(960, 0.0f), 480, false, false, false, t0}}, std::nullopt});
    run.system.script.polls.push_back(FakePoll{
        {{std::vector<float>(960, 0.0f), 480, false, false, false, t0 + 100'000}}, std::nullopt});
    ASSERT_TRUE(run.capture());
    EXPECT_EQ(run.source.buffer->size(), 960u);
    EXPECT_EQ(run.source.buffer->start(), 480'000);
}

}  // namespace
}  // namespace brenvik::audio
