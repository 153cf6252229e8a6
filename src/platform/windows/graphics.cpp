// Adapters and outputs through DXGI, the Direct3D 11 device, and the device's textures.

#include "platform/windows/graphics.hpp"

#include <utility>
#include <vector>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_d3d11va.h>
}

#include "ff/check.hpp"
#include "platform/windows/d3d.hpp"
#include "platform/windows/monitor_handle.hpp"

namespace brenvik::platform {

using windows::as_void;
using windows::com_error;
using windows::ComPtr;

namespace windows {

std::string fixed_text(const wchar_t* units, size_t capacity) {
    size_t n = 0;
    while (n < capacity && units[n] != L'\0') ++n;
    // WideCharToMultiByte treats a length of zero as an error, so empty text returns before the
    // call.
    if (n == 0) return {};
    // Without WC_ERR_INVALID_CHARS an unpaired surrogate becomes U+FFFD.
    const int size = static_cast<int>(n);
    // With no output buffer the call returns the UTF-8 size needed. The length is passed
    // explicitly, so no terminator is counted: a lone U+00E9 is one unit and gives 2 bytes.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, units, size, nullptr, 0, nullptr, nullptr);
    // A failed size query leaves an empty string.
    std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, units, size, out.data(), bytes, nullptr, nullptr);
    return out;
}

// Walks the active display paths for one whose source has this GDI name, then asks the target of
// that path for its white level. The name belongs to the source and the level to the target, so
// the two requests carry different ids.
float read_sdr_white_level(const std::string& device_name) {
    // Returned when a configuration query fails, when no path matches the name, and when no
    // matching path gives a level above zero.
    constexpr float FALLBACK = 200.0f;
    UINT32 path_count = 0, mode_count = 0;
    if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &path_count, &mode_count) !=
        ERROR_SUCCESS) {
        return FALLBACK;
    }
    std::vector<DISPLAYCONFIG_PATH_INFO> paths(path_count);
    std::vector<DISPLAYCONFIG_MODE_INFO> modes(mode_count);
    // The query takes the array capacities in these counts and overwrites them with the numbers it
    // filled in, so the originals stay untouched for the bound below.
    UINT32 returned_paths = path_count, returned_modes = mode_count;
    if (QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &returned_paths, paths.data(), &returned_modes,
                           modes.data(), nullptr) != ERROR_SUCCESS ||
        returned_paths == 0) {
        return FALLBACK;
    }
    // The smaller count keeps the walk inside the vector, whatever the query reported.
    const UINT32 walked = returned_paths < path_count ? returned_paths : path_count;
    for (UINT32 i = 0; i < walked; ++i) {
        const DISPLAYCONFIG_PATH_INFO& path = paths[i];
        DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
        // The type and size in the header tell DisplayConfigGetDeviceInfo which structure follows,
        // so both must be set before the call.
        source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
        source.header.size = sizeof(source);
        source.header.adapterId = path.sourceInfo.adapterId;
        source.header.id = path.sourceInfo.id;
        if (DisplayConfigGetDeviceInfo(&source.header) != ERROR_SUCCESS) continue;
        if (fixed_text(source.viewGdiDeviceName, std::size(source.viewGdiDeviceName)) !=
            device_name) {
            continue;
        }
        DISPLAYCONFIG_SDR_WHITE_LEVEL white{};
        white.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SDR_WHITE_LEVEL;
        white.header.size = sizeof(white);
        white.header.adapterId = path.targetInfo.adapterId;
        white.header.id = path.targetInfo.id;
        // Zero means no level was given, and the walk goes on. The level counts in thousandths of
        // 80 nits: 1000 gives 80 nits and 2500 gives 200.
        white.SDRWhiteLevel = 0;
        // A cloned source has several paths; another one may know the level.
        if (DisplayConfigGetDeviceInfo(&white.header) == ERROR_SUCCESS && white.SDRWhiteLevel != 0)
            return static_cast<float>(white.SDRWhiteLevel) * 80.0f / 1000.0f;
    }
    return FALLBACK;
}

}  // namespace windows

namespace {

// These sizes go into the request headers, where the system expects its own layout; a header set
// that declares the structures differently stops the build here.
static_assert(sizeof(DISPLAYCONFIG_SOURCE_DEVICE_NAME) == 84);
static_assert(sizeof(DISPLAYCONFIG_SDR_WHITE_LEVEL) == 24);

constexpr UINT CREATE_DEVICE_FLAGS =
    D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT;
// The BGRA flag is 0x20 and the video flag 0x800.
static_assert(CREATE_DEVICE_FLAGS == 0x820);

Result<ComPtr<IDXGIFactory1>> create_factory() {
    return windows::com_get<IDXGIFactory1>("CreateDXGIFactory1", [](IDXGIFactory1** out) {
        return CreateDXGIFactory1(__uuidof(IDXGIFactory1), as_void(out));
    });
}

// HDR is recognised by the output's current colour space, the PQ curve with BT.2020 primaries. A
// system without IDXGIOutput6 cannot report it and counts as not HDR.
bool output_in_hdr_mode(IDXGIOutput* output) {
    ComPtr<IDXGIOutput6> output6;
    if (FAILED(output->QueryInterface(__uuidof(IDXGIOutput6), as_void(output6.put()))))
        return false;
    DXGI_OUTPUT_DESC1 desc{};
    if (FAILED(output6->GetDesc1(&desc))) return false;
    return desc.ColorSpace == DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020;
}

// Every format other than Bgra8 becomes 16-bit float.
DXGI_FORMAT dxgi_format(TextureFormat format) {
    return format == TextureFormat::Bgra8 ? DXGI_FORMAT_B8G8R8A8_UNORM
                                          : DXGI_FORMAT_R16G16B16A16_FLOAT;
}

}  // namespace

Result<std::vector<AdapterDesc>> enumerate_adapters() {
    // A factory keeps the adapter list from its creation, so each call makes a new one to see the
    // adapters of the moment.
    const auto factory = BRENVIK_TRY(create_factory());
    std::vector<AdapterDesc> out;
    for (UINT i = 0;; ++i) {
        ComPtr<IDXGIAdapter1> adapter;
        // Whatever the code (normally DXGI_ERROR_NOT_FOUND), the first failure ends the list.
        if (FAILED(factory->EnumAdapters1(i, adapter.put()))) break;
        DXGI_ADAPTER_DESC1 desc{};
        const HRESULT hr = adapter->GetDesc1(&desc);
        // One adapter that cannot be described fails the whole call rather than being left out of
        // the list.
        if (FAILED(hr)) return std::unexpected(com_error("IDXGIAdapter1::GetDesc1", hr));
        out.push_back({windows::fixed_text(desc.Description, std::size(desc.Description)),
                       std::make_shared<Adapter>(Adapter{std::move(adapter)}),
                       Luid{static_cast<uint32_t>(desc.AdapterLuid.LowPart),
                            static_cast<int32_t>(desc.AdapterLuid.HighPart)},
                       static_cast<uint32_t>(desc.VendorId),
                       (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0});
    }
    return out;
}

Result<std::vector<OutputDesc>> enumerate_outputs(const Adapter& adapter) {
    std::vector<OutputDesc> out;
    for (UINT i = 0;; ++i) {
        ComPtr<IDXGIOutput> output;
        // The first failure ends the list, as for adapters. An adapter with no outputs gives an
        // empty list, not an error.
        if (FAILED(adapter.adapter->EnumOutputs(i, output.put()))) break;
        DXGI_OUTPUT_DESC desc{};
        const HRESULT hr = output->GetDesc(&desc);
        if (FAILED(hr)) return std::unexpected(com_error("IDXGIOutput::GetDesc", hr));
        OutputDesc o;
        // This GDI name is also the key by which read_sdr_white_level finds the output's display
        // path.
        o.device_name = windows::fixed_text(desc.DeviceName, std::size(desc.DeviceName));
        o.attached_to_desktop = desc.AttachedToDesktop != FALSE;
        o.left = desc.DesktopCoordinates.left;
        o.top = desc.DesktopCoordinates.top;
        o.right = desc.DesktopCoordinates.right;
        o.bottom = desc.DesktopCoordinates.bottom;
        o.monitor = windows::monitor_handle(desc.Monitor);
        // The level is looked up for attached outputs in HDR mode; for the others hdr_white keeps
        // its initial value.
        if (o.attached_to_desktop && output_in_hdr_mode(output.get()))
            o.hdr_white = windows::read_sdr_white_level(o.device_name);
        out.push_back(std::move(o));
    }
    return out;
}

Result<std::shared_ptr<Device>> create_device(const Adapter& adapter) {
    auto device = std::make_shared<Device>();
    // An explicit adapter requires D3D_DRIVER_TYPE_UNKNOWN; another driver type makes the call
    // fail. The null feature level list asks for the default ones.
    const HRESULT hr = D3D11CreateDevice(adapter.adapter.get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr,
                                         CREATE_DEVICE_FLAGS, nullptr, 0, D3D11_SDK_VERSION,
                                         device->device.put(), nullptr, device->context.put());
    if (FAILED(hr)) return std::unexpected(com_error("D3D11CreateDevice", hr));
    if (!device->device) return make_error("no D3D11 device");
    if (!device->context) return make_error("no D3D11 context");
    // Capture, FFmpeg's frames and the video thread use the device from different threads.
    ComPtr<ID3D10Multithread> multithread;
    const HRESULT mt =
        device->context->QueryInterface(__uuidof(ID3D10Multithread), as_void(multithread.put()));
    if (FAILED(mt)) return std::unexpected(com_error("ID3D10Multithread", mt));
    // The immediate context is not thread-safe by itself, so protection goes on before the device
    // is handed to a caller.
    multithread->SetMultithreadProtected(TRUE);
    return device;
}

// Wraps the existing device in an FFmpeg hardware context, so that FFmpeg's frames live on the
// same device as the textures made here.
Result<HwDeviceContext> create_hw_device_context(const Device& device) {
    HwDeviceContext ref(av_hwdevice_ctx_alloc(AV_HWDEVICE_TYPE_D3D11VA));
    if (!ref) return make_error("av_hwdevice_ctx_alloc failed");
    auto* context = reinterpret_cast<AVHWDeviceContext*>(ref->data);
    auto* d3d = static_cast<AVD3D11VADeviceContext*>(context->hwctx);
    // FFmpeg releases this reference when the context goes; it fills in the rest itself.
    d3d->device = device.device.get();
    // Without this extra reference, FFmpeg's release would use up the one that Device holds.
    d3d->device->AddRef();
    // The device must be set before this call, which takes the immediate context and the video
    // interfaces from it.
    BRENVIK_TRY(ff::ff_check(av_hwdevice_ctx_init(ref.get()), "av_hwdevice_ctx_init"));
    return ref;
}

void configure_hw_frames(AVHWFramesContext& frames) {
    // For another format hwctx points to a different type, so the cast below would be wrong.
    if (frames.format != AV_PIX_FMT_D3D11) return;
    // The converter renders into the encoder's frames and the tone mapper reads them.
    static_cast<AVD3D11VAFramesContext*>(frames.hwctx)->BindFlags =
        D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
}

TextureSize texture_size(const Texture& texture) {
    return {texture.width, texture.height};
}

TextureFormat texture_format(const Texture& texture) {
    return texture.format;
}

// Makes a single-level, single-sample texture with undefined contents, as no initial data is
// passed.
Result<std::shared_ptr<Texture>> create_texture(Device& device, TextureFormat format,
                                                uint32_t width, uint32_t height) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    // Zero here would ask for a full mipmap chain.
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = dxgi_format(format);
    // The zeroed description has a sample count of 0, which Direct3D rejects; 1 means no
    // multisampling.
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    // A texture can be drawn into and later sampled by a shader. clear_texture depends on the
    // render target flag for its view.
    desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    auto texture = std::make_shared<Texture>();
    // Kept beside the texture so that texture_format and texture_size answer without asking
    // Direct3D.
    texture->format = format;
    texture->width = width;
    texture->height = height;
    const HRESULT hr = device.device->CreateTexture2D(&desc, nullptr, texture->texture.put());
    if (FAILED(hr)) return std::unexpected(com_error("ID3D11Device::CreateTexture2D", hr));
    return texture;
}

// Finds the device through the texture, so the caller needs nothing else. If no render target view
// can be made, it returns silently and the contents stay as they were.
void clear_texture(Texture& texture, float r, float g, float b, float a) {
    ComPtr<ID3D11Device> device;
    texture.texture->GetDevice(device.put());
    ComPtr<ID3D11RenderTargetView> view;
    if (!device ||
        FAILED(device->CreateRenderTargetView(texture.texture.get(), nullptr, view.put()))) {
        return;
    }
    ComPtr<ID3D11DeviceContext> context;
    device->GetImmediateContext(context.put());
    const FLOAT colour[4] = {r, g, b, a};
    // Declared after context, so it is destroyed before that reference is released.
    windows::DeviceLock lock(context.get());
    context->ClearRenderTargetView(view.get(), colour);
}

}  // namespace brenvik::platform
