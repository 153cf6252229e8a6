// The audio endpoints and capture clients on the Windows audio stack (MMDevice and WASAPI, shared
// mode). System sound is process loopback of every program but this one's process tree, or the
// classic loopback of a render endpoint; microphones are the active capture endpoints.

#include <windows.h>
// After windows.h, which these need.
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <propvarutil.h>

#include <chrono>

#include "base/channel.hpp"
#include "platform/audio.hpp"
#include "platform/windows/activation_handler.hpp"
#include "platform/windows/audio_declarations.hpp"
#include "platform/windows/com.hpp"
#include "platform/windows/endpoint_name.hpp"
#include "platform/windows/wide.hpp"

namespace brenvik::platform {
namespace {

using windows::ActivationHandler;
using windows::as_void;
using windows::com_error;
using windows::com_get;
using windows::ComPtr;

// The WAVE_FORMAT_IEEE_FLOAT tag: the samples are floats, which is what lets
// WasapiClient::next_packet hand the buffer out as const float*.
constexpr WORD FORMAT_IEEE_FLOAT = 3;
// REFERENCE_TIME counts in 100-ns units. At 48 kHz this asks for room for 24,000 frames; a reader
// that falls further behind than the buffer holds loses sound.
constexpr REFERENCE_TIME BUFFER_DURATION = 5'000'000;  // 500 ms
// Shared mode otherwise takes little but the engine's own mix format. AUTOCONVERTPCM puts a
// converter in between, so that Initialize accepts stream_format on endpoints that run at another
// rate or channel count.
constexpr DWORD CAPTURE_FLAGS =
    AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
constexpr DWORD LOOPBACK_FLAGS = CAPTURE_FLAGS | AUDCLNT_STREAMFLAGS_LOOPBACK;
constexpr auto ACTIVATION_LIMIT = std::chrono::seconds(5);

// Float stereo at 48 kHz for every client; the audio engine converts from the endpoint's format.
WAVEFORMATEX stream_format() {
    WAVEFORMATEX f{};
    f.wFormatTag = FORMAT_IEEE_FLOAT;
    f.nChannels = 2;
    f.nSamplesPerSec = 48'000;
    // Derived from the other fields and to be changed with them: a frame is 2 channels of 4 bytes,
    // so 8 bytes, and 48,000 frames of 8 bytes make 384,000 bytes a second.
    f.nAvgBytesPerSec = 384'000;
    f.nBlockAlign = 8;
    f.wBitsPerSample = 32;
    f.cbSize = 0;
    return f;
}

// Has to succeed before WasapiClient::start, since GetService and Start refuse a client that is
// not initialised. No event flag is passed, so packets are found by polling next_packet_frames.
Result<void> initialize(IAudioClient& client, DWORD flags) {
    const WAVEFORMATEX format = stream_format();
    const HRESULT hr =
        client.Initialize(AUDCLNT_SHAREMODE_SHARED, flags, BUFFER_DURATION, 0, &format, nullptr);
    if (FAILED(hr)) return std::unexpected(com_error("cannot initialise the audio client", hr));
    return {};
}

// One endpoint of the system, holding its device reference. WasapiSystem::open_client casts an
// AudioEndpoint back to this class to reach the device.
class WasapiEndpoint final : public AudioEndpoint {
  public:
    explicit WasapiEndpoint(ComPtr<IMMDevice> device) : device_(std::move(device)) {}

    std::optional<std::string> friendly_name() override {
        return windows::endpoint_friendly_name(*device_.get());
    }

    Result<std::string> id() override {
        LPWSTR text = nullptr;
        const HRESULT hr = device_->GetId(&text);
        if (FAILED(hr)) {
            return std::unexpected(com_error("cannot read the audio endpoint's identifier", hr));
        }
        if (!text) return make_error("the audio endpoint has no identifier");
        // GetId allocates the text for the caller. It is converted and freed before the conversion
        // is checked, so that the invalid case releases it too.
        auto id = windows::narrow(text);
        CoTaskMemFree(text);
        if (!id) return make_error("the audio endpoint's identifier is not valid UTF-16");
        return *id;
    }

    IMMDevice& device() { return *device_.get(); }

  private:
    ComPtr<IMMDevice> device_;
};

// A capture stream over a client that was initialised beforehand. The order is start, then
// next_packet_frames, next_packet and release_packet for each packet, then stop. capture_ is empty
// until start has fetched it, and the packet calls dereference it.
class WasapiClient final : public AudioClient {
  public:
    explicit WasapiClient(ComPtr<IAudioClient> client) : client_(std::move(client)) {}

    Result<void> start() override {
        capture_ = BRENVIK_TRY(com_get<IAudioCaptureClient>(
            "cannot get the audio capture client", [&](IAudioCaptureClient** out) {
                return client_->GetService(__uuidof(IAudioCaptureClient), as_void(out));
            }));
        const HRESULT hr = client_->Start();
        if (FAILED(hr)) return std::unexpected(com_error("cannot start the audio capture", hr));
        return {};
    }

    // Gives the frames of the next packet alone, not of everything that waits, and 0 when nothing
    // does. Draining the buffer therefore means asking again after each release.
    Result<uint32_t> next_packet_frames() override {
        UINT32 frames = 0;
        const HRESULT hr = capture_->GetNextPacketSize(&frames);
        if (FAILED(hr)) return std::unexpected(com_error("cannot read the audio packet size", hr));
        return frames;
    }

    // The packet points into the audio engine's buffer and copies nothing: its data may be read
    // only until release_packet, which has to come before the next packet is fetched. An empty
    // buffer is a success code of GetBuffer, so it arrives as a packet of 0 frames and not as an
    // error.
    Result<CapturedPacket> next_packet() override {
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        UINT64 qpc = 0;
        const HRESULT hr = capture_->GetBuffer(&data, &frames, &flags, nullptr, &qpc);
        if (FAILED(hr)) return std::unexpected(com_error("cannot read an audio packet", hr));
        CapturedPacket packet;
        packet.data = reinterpret_cast<const float*>(data);
        // A frame is one sample for each channel, so data holds twice as many floats, left and
        // right in turn: 480 frames are 960 floats.
        packet.frames = frames;
        // With this flag the packet counts as silence whatever its bytes hold, so a reader has to
        // check it before using data.
        packet.silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
        packet.timestamp_error = (flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR) != 0;
        // The audio stack gives the performance counter in 100-ns units, as clock_now counts.
        packet.timestamp = static_cast<int64_t>(qpc);
        return packet;
    }

    // Takes the frame count of the packet just read, or 0 to leave the packet in place and get it
    // again from the next call; WASAPI refuses a part of a packet.
    Result<void> release_packet(uint32_t frames) override {
        const HRESULT hr = capture_->ReleaseBuffer(frames);
        if (FAILED(hr)) return std::unexpected(com_error("cannot release an audio packet", hr));
        return {};
    }

    // Stopping a stream that is not running gives S_FALSE, which is a success code and so no error
    // here.
    Result<void> stop() override {
        const HRESULT hr = client_->Stop();
        if (FAILED(hr)) return std::unexpected(com_error("cannot stop the audio capture", hr));
        return {};
    }

  private:
    ComPtr<IAudioClient> client_;
    ComPtr<IAudioCaptureClient> capture_;
};

// The activation of steps after the handler is made; the caller drops its handler reference
// afterwards, whatever the outcome.
Result<ComPtr<IAudioClient>> activate_process_loopback(ActivationHandler& handler,
                                                       Receiver<bool>& completed) {
    windows::AUDIOCLIENT_ACTIVATION_PARAMS params{};
    params.ActivationType = windows::AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK;
    // In the exclude mode the target is the process left out, so our own identifier here means the
    // sound of the others. With the include mode the same identifier would capture only ourselves.
    params.ProcessLoopbackParams.TargetProcessId = GetCurrentProcessId();
    params.ProcessLoopbackParams.ProcessLoopbackMode =
        windows::PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE;
    // The blob merely points at params on this stack frame. PropVariantClear must not be called on
    // it, as it would try to free that address.
    PROPVARIANT activation{};
    activation.vt = VT_BLOB;
    activation.blob.cbSize = sizeof params;
    activation.blob.pBlobData = reinterpret_cast<BYTE*>(&params);

    // The call returns before the activation is done. The operation object is kept to read the
    // outcome from later, once the handler has been told of the completion.
    auto operation = BRENVIK_TRY(com_get<IActivateAudioInterfaceAsyncOperation>(
        "cannot activate process loopback", [&](IActivateAudioInterfaceAsyncOperation** out) {
            return ActivateAudioInterfaceAsync(windows::VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK,
                                               __uuidof(IAudioClient), &activation, &handler, out);
        }));

    // Only the arrival counts; the received bool is not looked at. The limit keeps a completion
    // that does not come from blocking the caller for good.
    if (auto arrived = completed.recv_timeout(ACTIVATION_LIMIT); !arrived) {
        return std::unexpected(
            std::move(arrived).error().context("process loopback was not activated"));
    }
    // Two codes have to be checked: hr says whether the outcome could be read, activated is the
    // outcome itself. It starts as E_FAIL so that a value left unwritten counts as a failure.
    HRESULT activated = E_FAIL;
    ComPtr<IUnknown> result;
    HRESULT hr = operation->GetActivateResult(&activated, result.put());
    if (FAILED(hr)) {
        return std::unexpected(com_error("cannot read the result of the activation", hr));
    }
    if (FAILED(activated)) {
        return std::unexpected(com_error("process loopback was not activated", activated));
    }
    if (!result) return make_error("no audio client");
    auto client = BRENVIK_TRY(com_get<IAudioClient>(
        "the activated interface is no audio client", [&](IAudioClient** out) {
            return result->QueryInterface(__uuidof(IAudioClient), as_void(out));
        }));
    BRENVIK_TRY(initialize(*client.get(), LOOPBACK_FLAGS));
    return client;
}

// Hands out endpoints and opens clients on them. Both ways of opening return a client already
// initialised but not started.
class WasapiSystem final : public AudioSystem {
  public:
    explicit WasapiSystem(ComPtr<IMMDeviceEnumerator> enumerator)
        : enumerator_(std::move(enumerator)) {}

    Result<std::unique_ptr<AudioEndpoint>> default_endpoint(EndpointKind kind) override {
        const bool render = kind == EndpointKind::Render;
        auto device = BRENVIK_TRY(com_get<IMMDevice>(
            render ? "cannot get the default sound output" : "cannot get the default sound input",
            [&](IMMDevice** out) {
                // eConsole asks for the default of ordinary sound, which can differ from the one
                // chosen for communications. Having no such endpoint comes back as an error, not
                // as a null pointer.
                return enumerator_->GetDefaultAudioEndpoint(render ? eRender : eCapture, eConsole,
                                                            out);
            }));
        return std::make_unique<WasapiEndpoint>(std::move(device));
    }

    Result<std::vector<std::unique_ptr<AudioEndpoint>>> capture_endpoints() override {
        auto collection = BRENVIK_TRY(
            com_get<IMMDeviceCollection>("cannot list the sound inputs", [&](auto** out) {
                // Disabled and unplugged inputs are left out by DEVICE_STATE_ACTIVE.
                return enumerator_->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, out);
            }));
        UINT count = 0;
        if (const HRESULT hr = collection->GetCount(&count); FAILED(hr)) {
            return std::unexpected(com_error("cannot count the sound inputs", hr));
        }
        // No inputs give an empty list and success, while one input that cannot be read fails the
        // whole call.
        std::vector<std::unique_ptr<AudioEndpoint>> endpoints;
        for (UINT i = 0; i < count; ++i) {
            auto device = BRENVIK_TRY(com_get<IMMDevice>(
                "cannot read a sound input", [&](auto** out) { return collection->Item(i, out); }));
            endpoints.push_back(std::make_unique<WasapiEndpoint>(std::move(device)));
        }
        return endpoints;
    }

    Result<std::unique_ptr<AudioClient>> open_client(AudioEndpoint& endpoint,
                                                     EndpointKind kind) override {
        // The cast is unchecked: the endpoint has to be one that this class made.
        IMMDevice& device = static_cast<WasapiEndpoint&>(endpoint).device();
        auto client =
            BRENVIK_TRY(com_get<IAudioClient>("cannot open the audio endpoint", [&](auto** out) {
                return device.Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, as_void(out));
            }));
        // The kind has to match the endpoint's direction, since Initialize refuses the loopback
        // flag on a capture endpoint.
        BRENVIK_TRY(initialize(*client.get(),
                               kind == EndpointKind::Render ? LOOPBACK_FLAGS : CAPTURE_FLAGS));
        return std::make_unique<WasapiClient>(std::move(client));
    }

    Result<std::unique_ptr<AudioClient>> open_process_loopback() override {
        // The sender moves into the handler and the receiver stays here for the wait in
        // activate_process_loopback.
        auto [sender, receiver] = make_channel<bool>();
        ComPtr<ActivationHandler> handler(new ActivationHandler(std::move(sender)));
        auto client = BRENVIK_TRY(activate_process_loopback(*handler.get(), receiver));
        return std::make_unique<WasapiClient>(std::move(client));
    }

  private:
    ComPtr<IMMDeviceEnumerator> enumerator_;
};

}  // namespace

namespace windows {

std::optional<std::string> endpoint_friendly_name(IMMDevice& device) {
    static constexpr PROPERTYKEY FRIENDLY_NAME{
        {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};
    ComPtr<IPropertyStore> store;
    if (FAILED(device.OpenPropertyStore(STGM_READ, store.put())) || !store) return std::nullopt;
    PROPVARIANT value{};
    if (FAILED(store->GetValue(FRIENDLY_NAME, &value))) return std::nullopt;
    // PropVariantToStringAlloc converts as PropVariantToBSTR does, which Wine lacks.
    PWSTR text = nullptr;
    const HRESULT hr = PropVariantToStringAlloc(value, &text);
    // The text is a copy of its own, so the value can be cleared before the result is checked, and
    // no later return leaks it. A value without a text form gives an empty name, whereas an
    // unreadable property gives nullopt.
    PropVariantClear(&value);
    if (FAILED(hr) || !text) return std::string();
    auto name = narrow(text);
    CoTaskMemFree(text);
    return name;
}

}  // namespace windows

// Its result is not needed: a thread already in COM keeps its apartment. COM stays initialised
// until the thread ends.
void enter_audio_thread() {
    (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);
}

// The calling thread must have COM initialised, or CoCreateInstance fails; enter_audio_thread does
// that.
Result<std::unique_ptr<AudioSystem>> AudioSystem::open() {
    auto enumerator = BRENVIK_TRY(
        com_get<IMMDeviceEnumerator>("cannot create the audio device enumerator", [](auto** out) {
            return CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                    __uuidof(IMMDeviceEnumerator), as_void(out));
        }));
    return std::unique_ptr<AudioSystem>(std::make_unique<WasapiSystem>(std::move(enumerator)));
}

}  // namespace brenvik::platform
