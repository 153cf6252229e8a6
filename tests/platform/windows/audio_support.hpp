#pragma once
// For the audio backend's tests: known tones played into a render endpoint of the test sound
// server through the audio stack.

#include <windows.h>
// After windows.h, which these need.
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clock/clock.hpp"
#include "platform/windows/com.hpp"
#include "platform/windows/endpoint_name.hpp"
#include "platform/windows/wine.hpp"
#include "support/tone_analysis.hpp"

namespace brenvik::testing_support {

using platform::windows::ComPtr;

// The active render endpoint with this friendly name; the default one for an empty name.
inline ComPtr<IMMDevice> render_endpoint(const std::string& name) {
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator),
                                platform::windows::as_void(enumerator.put())))) {
        return {};
    }
    if (name.empty()) {
        ComPtr<IMMDevice> device;
        enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.put());
        return device;
    }
    ComPtr<IMMDeviceCollection> all;
    UINT count = 0;
    if (FAILED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, all.put())) ||
        FAILED(all->GetCount(&count))) {
        return {};
    }
    for (UINT i = 0; i < count; ++i) {
        ComPtr<IMMDevice> device;
        if (SUCCEEDED(all->Item(i, device.put())) &&
            platform::windows::endpoint_friendly_name(*device.get()) == name) {
            return device;
        }
    }
    return {};
}

// Plays `lead_ms` of silence, then `ms` of a sine into the render endpoint named `endpoint`
// (empty: the default one),
// blocking until it has been played. Returns when the tone's first frame was played, in
// clock_now ticks, from the stream's clock. The calling thread must be in COM.
inline std::optional<int64_t> play_tone(const std::string& endpoint, double hz, float amplitude,
                                        int ms, int lead_ms = 200) {
    auto device = render_endpoint(endpoint);
    if (!device) {
        ADD_FAILURE() << "no render endpoint named " << endpoint;
        return std::nullopt;
    }
    ComPtr<IAudioClient> client;
    WAVEFORMATEX format{3, 2, 48'000, 384'000, 8, 32, 0};
    UINT32 buffer_frames = 0;
    ComPtr<IAudioRenderClient> render;
    ComPtr<IAudioClock> audio_clock;
    UINT64 clock_frequency = 0;
    if (FAILED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                platform::windows::as_void(client.put()))) ||
        FAILED(client->Initialize(
            AUDCLNT_SHAREMODE_SHARED,
            AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY, 2'000'000,
            0, &format, nullptr)) ||
        FAILED(client->GetBufferSize(&buffer_frames)) ||
        FAILED(client->GetService(__uuidof(IAudioRenderClient),
                                  platform::windows::as_void(render.put()))) ||
        FAILED(client->GetService(__uuidof(IAudioClock),
                                  platform::windows::as_void(audio_clock.put()))) ||
        FAILED(audio_clock->GetFrequency(&clock_frequency)) || clock_frequency == 0) {
        ADD_FAILURE() << "cannot play into " << endpoint;
        return std::nullopt;
    }

    const size_t lead = static_cast<size_t>(lead_ms) * 48;
    const size_t tone_frames = static_cast<size_t>(ms) * 48;
    std::vector<float> all(2 * lead, 0.0f);
    const std::vector<float> tone = sine_frames(hz, amplitude, tone_frames);
    all.insert(all.end(), tone.begin(), tone.end());
    all.resize(all.size() + 2 * 4'800, 0.0f);  // 100 ms of silence to play out
    const size_t total = all.size() / 2;

    size_t written = 0;
    auto fill = [&] {
        UINT32 padding = 0;
        if (FAILED(client->GetCurrentPadding(&padding))) return false;
        const size_t n = std::min<size_t>(buffer_frames - padding, total - written);
        if (n == 0) return true;
        BYTE* data = nullptr;
        if (FAILED(render->GetBuffer(static_cast<UINT32>(n), &data))) return false;
        std::copy_n(all.data() + 2 * written, 2 * n, reinterpret_cast<float*>(data));
        written += n;
        return SUCCEEDED(render->ReleaseBuffer(static_cast<UINT32>(n), 0));
    };
    if (!fill() || FAILED(client->Start())) {
        ADD_FAILURE() << "cannot start playing into " << endpoint;
        return std::nullopt;
    }
    // Each reading of the stream's clock, taken while the lead plays, says when the tone's first
    // frame will play; the median of them is the answer.
    std::vector<int64_t> estimates;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(lead_ms + ms + 3'000);
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the tone did not finish playing into " << endpoint;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!fill()) {
            ADD_FAILURE() << "cannot go on playing into " << endpoint;
            break;
        }
        UINT64 position = 0, qpc = 0;
        if (FAILED(audio_clock->GetPosition(&position, &qpc))) continue;
        const auto played = static_cast<int64_t>(position * 48'000 / clock_frequency);
        if (played > 0 && played < static_cast<int64_t>(lead)) {
            estimates.push_back(static_cast<int64_t>(qpc) +
                                (static_cast<int64_t>(lead) - played) * 10'000'000 / 48'000);
        }
        if (played >= static_cast<int64_t>(total)) break;
    }
    client->Stop();
    if (estimates.empty()) {
        ADD_FAILURE() << "the stream's clock never showed the lead playing";
        return std::nullopt;
    }
    std::nth_element(estimates.begin(), estimates.begin() + estimates.size() / 2, estimates.end());
    return estimates[estimates.size() / 2];
}

}  // namespace brenvik::testing_support
