/*
 * Feeds capture code from memory and records what that code did. FakeSystem owns one FakeScript,
 * and the clients it opens hold a reference to it, so the system must outlive them and they draw
 * from the same queue of polls. A client expects next_packet_frames first, then next_packet and
 * release_packet while the count is above 0; a count of 0 ends the poll, and the following call
 * begins another. Tests fill in the script and the system's fields beforehand and read the
 * counters and the list of opened clients afterwards.
 */
#pragma once
// A scripted sound system for the capture loop: endpoints that can be renamed, removed or made
// default, and a client that delivers a list of polls (each a list of packets) and can fail on
// request. When its script is used up it sets the stop flag, so a capture ends by itself.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/flags.hpp"
#include "platform/audio.hpp"

namespace brenvik::audio::fakes {

struct FakeDevice {
    std::optional<std::string> name;
    std::string id;
};

// Holds its own copy of the device, so a later change to the system's fields shows only in
// endpoints handed out after it.
class FakeEndpoint final : public platform::AudioEndpoint {
  public:
    explicit FakeEndpoint(FakeDevice d) : device_(std::move(d)) {}
    std::optional<std::string> friendly_name() override { return device_.name; }
    Result<std::string> id() override { return device_.id; }
    const FakeDevice& device() const { return device_; }

  private:
    FakeDevice device_;
};

struct FakePacket {
    std::vector<float> values;  // 2 x frames, unless null_data
    // Must be above 0 in a script: next_packet_frames reports it as it stands, and 0 tells the
    // caller that the poll has no more packets.
    uint32_t frames = 0;
    bool silent = false;
    bool null_data = false;
    bool timestamp_error = false;
    int64_t timestamp = 0;
};

struct FakePoll {
    std::vector<FakePacket> packets;
    // Checked only when the poll begins, so asking the same client again after the failure goes on
    // to this poll's packets.
    std::optional<std::string> fail;  // next_packet_frames fails with this text
};

// Shared between the test and the client it hands out.
struct FakeScript {
    std::deque<FakePoll> polls;
    // Must point to a flag before the polls run out, because the client dereferences it at that
    // moment.
    StopFlag* stop = nullptr;
    // Counts scripted polls only, not the empty ones given after the script has run out.
    int polls_taken = 0;
    bool started = false;
    bool stopped = false;
    uint32_t released_frames = 0;
    // Not used up by a failure: start keeps failing until the test clears it.
    std::optional<std::string> start_fails;
};

class FakeClient final : public platform::AudioClient {
  public:
    explicit FakeClient(FakeScript& script) : script_(script) {}

    Result<void> start() override {
        if (script_.start_fails) return make_error("{}", *script_.start_fails);
        script_.started = true;
        return {};
    }
    // A poll with two packets of 480 frames answers 480, 480 and then 0, provided next_packet is
    // called after each nonzero answer. Without that call the same packet is reported again.
    Result<uint32_t> next_packet_frames() override {
        if (!in_poll_) {
            in_poll_ = true;
            if (script_.polls.empty()) {
                // The empty poll made here returns 0 in this same call, so the caller sees a
                // normal end of poll with the flag already set.
                script_.stop->set();
                current_ = {};
            } else {
                current_ = std::move(script_.polls.front());
                script_.polls.pop_front();
                ++script_.polls_taken;
            }
            if (current_.fail) return make_error("{}", *current_.fail);
        }
        if (current_.packets.empty()) {
            in_poll_ = false;
            return 0u;
        }
        return current_.packets.front().frames;
    }
    // Valid only after a nonzero next_packet_frames, since it takes the front of the list without
    // looking whether there is one.
    Result<platform::CapturedPacket> next_packet() override {
        // The packet is moved into a member because p.data points into its values; the pointer
        // holds until the next call replaces them.
        taken_ = std::move(current_.packets.front());
        current_.packets.erase(current_.packets.begin());
        platform::CapturedPacket p;
        p.data = taken_.null_data ? nullptr : taken_.values.data();
        p.frames = taken_.frames;
        p.silent = taken_.silent;
        p.timestamp_error = taken_.timestamp_error;
        p.timestamp = taken_.timestamp;
        return p;
    }
    Result<void> release_packet(uint32_t frames) override {
        script_.released_frames += frames;
        return {};
    }
    Result<void> stop() override {
        // The call is recorded before the error is returned, so a test can see that stop was
        // reached although it reports failure.
        script_.stopped = true;
        return make_error("stopping is allowed to fail");
    }

  private:
    FakeScript& script_;
    FakePoll current_;
    FakePacket taken_;
    bool in_poll_ = false;
};

class FakeSystem final : public platform::AudioSystem {
  public:
    std::optional<FakeDevice> default_render{FakeDevice{"Speakers", "speakers"}};
    // A separate copy from the entry in captures: renaming or removing the device in one place
    // leaves the other as it was.
    std::optional<FakeDevice> default_capture{FakeDevice{"Built-in Microphone", "builtin"}};
    std::vector<FakeDevice> captures{{"Built-in Microphone", "builtin"}};
    bool loopback_works = false;
    std::optional<std::string> open_fails;
    FakeScript script;
    std::vector<std::string> opened;  // "<id> render|capture", "process loopback"

    Result<std::unique_ptr<platform::AudioEndpoint>> default_endpoint(
        platform::EndpointKind kind) override {
        const auto& d = kind == platform::EndpointKind::Render ? default_render : default_capture;
        if (!d) return make_error("no default device");
        return std::make_unique<FakeEndpoint>(*d);
    }
    Result<std::vector<std::unique_ptr<platform::AudioEndpoint>>> capture_endpoints() override {
        std::vector<std::unique_ptr<platform::AudioEndpoint>> out;
        for (const auto& d : captures) out.push_back(std::make_unique<FakeEndpoint>(d));
        return out;
    }
    Result<std::unique_ptr<platform::AudioClient>> open_client(
        platform::AudioEndpoint& endpoint, platform::EndpointKind kind) override {
        // Comes before the recording, so opened lists only clients that were really handed out.
        if (open_fails) return make_error("{}", *open_fails);
        // The cast needs an endpoint that is a FakeEndpoint, as those from the two methods above
        // are.
        opened.push_back(static_cast<FakeEndpoint&>(endpoint).device().id +
                         (kind == platform::EndpointKind::Render ? " render" : " capture"));
        // A new client starts with the next poll in the shared script; packets left in an earlier
        // client's current poll are not carried over.
        return std::make_unique<FakeClient>(script);
    }
    Result<std::unique_ptr<platform::AudioClient>> open_process_loopback() override {
        if (!loopback_works) return make_error("process loopback is not here");
        opened.push_back("process loopback");
        return std::make_unique<FakeClient>(script);
    }
};

}  // namespace brenvik::audio::fakes
