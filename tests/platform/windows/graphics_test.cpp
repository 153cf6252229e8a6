// The Windows graphics backend: DXGI adapters and outputs against what GDI reports of the same
// monitors, the Direct3D 11 device and its textures, and the encoder's hardware contexts. Wine
// has no ID3D11VideoDevice, so FFmpeg makes no D3D11VA device context there and the hardware
// frames are tested only on a Windows machine.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <vector>

extern "C" {
#include <libavutil/hwcontext_d3d11va.h>
}

#include "ff/hw.hpp"
#include "ff/venc.hpp"
#include "platform/encoder_policy.hpp"
#include "platform/windows/d3d.hpp"
#include "platform/windows/graphics.hpp"
#include "platform/windows/monitor_handle.hpp"
#include "platform/windows/wine.hpp"
#include "video/devices.hpp"

namespace brenvik::platform {
namespace {

using testing_support::running_under_wine;
using windows::as_void;
using windows::ComPtr;

// Runs on whatever adapters and monitors the machine has and compares the backend's answers with
// GDI, with Direct3D or with one another. The helpers record a failure and return an empty list or
// a null device, so their callers still have to check what they get. Tests that need hardware
// frames or encoders skip under Wine, and one runs only there because it needs the device context
// to fail. Where opening fails, the device's COM reference count is compared before and after, to
// show that nothing kept hold of it.
constexpr const char* NEEDS_VIDEO_DEVICE =
    "needs a Windows machine: Wine has no ID3D11VideoDevice, so FFmpeg makes no D3D11VA device "
    "context";

std::vector<AdapterDesc> adapters() {
    // EXPECT and not ASSERT, which only works in functions that return void.
    auto list = enumerate_adapters();
    EXPECT_TRUE(list) << list.error().chain();
    return list ? *list : std::vector<AdapterDesc>{};
}

std::shared_ptr<Device> first_device() {
    // Null stands both for a machine without adapters and for a device that could not be made; in
    // the second case a failure is recorded here as well.
    const auto list = adapters();
    if (list.empty()) return nullptr;
    auto device = create_device(*list.front().adapter);
    EXPECT_TRUE(device) << device.error().chain();
    return device ? *device : nullptr;
}

// COM has no call to read the count, but Release returns what is left after undoing the AddRef.
// Only differences between two readings are used, since Direct3D may hold references of its own.
ULONG reference_count(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

TEST(WindowsAdapters, DescribeEachAdapterOnce) {
    const auto list = adapters();
    ASSERT_FALSE(list.empty());
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_FALSE(list[i].description.empty()) << i;
        ASSERT_TRUE(list[i].adapter && list[i].adapter->adapter) << i;
        // Compares with earlier entries only, which covers each pair once: for three adapters 1-0,
        // 2-0 and 2-1.
        for (size_t j = 0; j < i; ++j) EXPECT_NE(list[i].luid, list[j].luid) << i << " " << j;
    }
    if (running_under_wine()) {
        // wined3d's stand-in for the display's renderer.
        EXPECT_EQ(list.front().description, "NVIDIA GeForce GTX 470");
        EXPECT_EQ(list.front().vendor_id, 0x10DEu);
        EXPECT_FALSE(list.front().software);
    }
    const auto hardware = video::list_adapters();
    ASSERT_TRUE(hardware) << hardware.error().chain();
    // The video list leaves software adapters out. Adding the flags counts them, so three adapters
    // with one in software must give two there.
    size_t software = 0;
    for (const auto& a : list) software += a.software;
    EXPECT_EQ(hardware->size(), list.size() - software);
}

TEST(WindowsMonitors, MatchTheDesktopAsGdiSeesIt) {
    const auto monitors = video::list_monitors();
    ASSERT_TRUE(monitors) << monitors.error().chain();
    ASSERT_EQ(monitors->size(), static_cast<size_t>(GetSystemMetrics(SM_CMONITORS)));
    ASSERT_FALSE(monitors->empty());
    for (size_t i = 0; i < monitors->size(); ++i) {
        const video::MonitorInfo& m = (*monitors)[i];
        MONITORINFOEXW info{};
        // The size tells GetMonitorInfoW that this is the extended structure; with the plain one's
        // size it would not fill in szDevice.
        info.cbSize = sizeof(info);
        ASSERT_TRUE(GetMonitorInfoW(windows::to_hmonitor(m.monitor), &info)) << m.name;
        EXPECT_EQ(windows::fixed_text(info.szDevice, std::size(info.szDevice)), m.name);
        // The rectangle is in desktop coordinates, so the size is a difference: a second monitor
        // from 1920 to 3840 is 1920 wide.
        EXPECT_EQ(m.width, static_cast<uint32_t>(info.rcMonitor.right - info.rcMonitor.left));
        EXPECT_EQ(m.height, static_cast<uint32_t>(info.rcMonitor.bottom - info.rcMonitor.top));
        // Checks both directions: the first monitor is the primary one, and no later one claims to
        // be.
        EXPECT_EQ((info.dwFlags & MONITORINFOF_PRIMARY) != 0, i == 0) << m.name;
        EXPECT_TRUE(m.adapter);
        EXPECT_FALSE(m.adapter_name.empty());
    }
    if (running_under_wine()) {
        // Wine's outputs report all-zero colour descriptions: never HDR.
        const video::MonitorInfo& primary = monitors->front();
        EXPECT_FALSE(primary.hdr_white);
        EXPECT_EQ(video::describe_monitor(primary),
                  fmt::format("\\\\.\\DISPLAY1 {}x{}", GetSystemMetrics(SM_CXSCREEN),
                              GetSystemMetrics(SM_CYSCREEN)));
    }
}

TEST(WindowsMonitors, WhiteLevelFallsBackTo200Nits) {
    // A name that matches no display must give the fallback and not an error.
    EXPECT_EQ(windows::read_sdr_white_level("\\\\.\\NO_SUCH_DISPLAY"), 200.0f);
    // Wine's display configuration knows the path but answers no colour request.
    if (running_under_wine()) {
        EXPECT_EQ(windows::read_sdr_white_level("\\\\.\\DISPLAY1"), 200.0f);
    }
}

TEST(WindowsText, FixedArraysEndAtTheFirstNulOrTheirEnd) {
    struct Case {
        std::vector<wchar_t> units;
        std::string expected;
    };
    // In turn: text stops at the nul and ignores the "x" after it; an array without a nul ends at
    // its size; a leading nul gives an empty string; a lone surrogate becomes U+FFFD, the bytes EF
    // BF BD; and a proper pair becomes one character of four bytes.
    const Case cases[] = {
        {{L'G', L'P', L'U', 0, L'x'}, "GPU"},
        {{L'a', L'b'}, "ab"},
        {{0, L'a'}, ""},
        {{L'\u00e9', 0xD800, L'z'}, "\xc3\xa9\xef\xbf\xbdz"},  // unpaired surrogate
        {{0xD83D, 0xDE00, 0}, "\xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windows::fixed_text(c.units.data(), c.units.size()), c.expected);
}

TEST(WindowsDevice, IsMultithreadProtectedWithVideoAndBgraSupport) {
    for (const auto& a : adapters()) {
        auto device = create_device(*a.adapter);
        ASSERT_TRUE(device) << a.description << ": " << device.error().chain();
        // Wine answers 0 whatever the flags were.
        if (!running_under_wine()) {
            // 0x800 for video support and 0x20 for BGRA support.
            EXPECT_EQ((*device)->device->GetCreationFlags(), 0x820u) << a.description;
        }
        // The immediate context is not thread-safe by itself, so the protection must be on if
        // several threads are to share the device.
        ComPtr<ID3D10Multithread> multithread;
        ASSERT_TRUE(SUCCEEDED((*device)->context->QueryInterface(__uuidof(ID3D10Multithread),
                                                                 as_void(multithread.put()))));
        EXPECT_TRUE(multithread->GetMultithreadProtected()) << a.description;
    }
}

// The texture's pixels, copied through a staging texture.
std::vector<uint8_t> read_back(Device& device, const Texture& texture, size_t bytes_per_pixel) {
    // Starts from the texture's own description because CopyResource needs the same size and
    // format on both sides. Usage, binding and CPU access are then changed, as a staging texture
    // may not be bound to the pipeline.
    D3D11_TEXTURE2D_DESC desc{};
    texture.texture->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ComPtr<ID3D11Texture2D> staging;
    // Failures return no bytes, which the caller notices by the size.
    if (FAILED(device.device->CreateTexture2D(&desc, nullptr, staging.put()))) return {};
    // Held until the function returns, so that no other user of the lock comes between the copy,
    // the mapping and the unmapping.
    windows::DeviceLock lock(device);
    device.context->CopyResource(staging.get(), texture.texture.get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Without the do-not-wait flag, Map blocks until the copy queued above is done.
    if (FAILED(device.context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &mapped))) return {};
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < desc.Height; ++y) {
        // Rows may be padded: six BGRA pixels take 24 bytes, but RowPitch can be larger. Only the
        // pixels are taken, so the result is tightly packed.
        const auto* row = static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch;
        out.insert(out.end(), row, row + desc.Width * bytes_per_pixel);
    }
    device.context->Unmap(staging.get(), 0);
    return out;
}

TEST(WindowsTexture, ClearsToOneColourInEitherFormat) {
    auto device = first_device();
    ASSERT_TRUE(device);
    struct Case {
        TextureFormat format;
        DXGI_FORMAT dxgi;
        // One pixel as it lies in memory. BGRA puts blue first: 1.0 is FF, 0.5 is 127.5 rounded to
        // 80, 0.25 is 63.75 rounded to 40, and alpha is 00. The half floats stay in RGBA order
        // with the low byte first, so 0x3400 reads 00 34.
        std::vector<uint8_t> pixel;
    };
    // 0.25, 0.5, 1.0, 0.0 as half floats: 0x3400, 0x3800, 0x3C00, 0x0000.
    const Case cases[] = {
        {TextureFormat::Bgra8, DXGI_FORMAT_B8G8R8A8_UNORM, {0xFF, 0x80, 0x40, 0x00}},
        {TextureFormat::Rgba16f,
         DXGI_FORMAT_R16G16B16A16_FLOAT,
         {0x00, 0x34, 0x00, 0x38, 0x00, 0x3C, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        auto texture = create_texture(*device, c.format, 6, 4);
        ASSERT_TRUE(texture) << texture.error().chain();
        EXPECT_EQ(texture_format(**texture), c.format);
        EXPECT_EQ(texture_size(**texture).width, 6u);
        EXPECT_EQ(texture_size(**texture).height, 4u);
        D3D11_TEXTURE2D_DESC desc{};
        (*texture)->texture->GetDesc(&desc);
        EXPECT_EQ(desc.Format, c.dxgi);
        EXPECT_EQ(desc.BindFlags, UINT{D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE});
        clear_texture(**texture, 0.25f, 0.5f, 1.0f, 0.0f);
        const auto pixels = read_back(*device, **texture, c.pixel.size());
        // 96 bytes for BGRA and 192 for half floats. Checked first, as the loop below would pass
        // on an empty read-back.
        ASSERT_EQ(pixels.size(), 6 * 4 * c.pixel.size());
        for (size_t i = 0; i < pixels.size(); ++i)
            ASSERT_EQ(pixels[i], c.pixel[i % c.pixel.size()]) << "byte " << i;
    }
}

TEST(WindowsTexture, RefusedSizeIsAnError) {
    auto device = first_device();
    ASSERT_TRUE(device);
    // Direct3D refuses a texture without extent; the error must name the call that failed.
    auto texture = create_texture(*device, TextureFormat::Bgra8, 0, 0);
    ASSERT_FALSE(texture);
    EXPECT_TRUE(texture.error().chain().starts_with("ID3D11Device::CreateTexture2D: "))
        << texture.error().chain();
}

TEST(WindowsHwFrames, AreBindableNv12TexturesOfTheEncodersSize) {
    if (running_under_wine()) GTEST_SKIP() << NEEDS_VIDEO_DEVICE;
    auto device = first_device();
    ASSERT_TRUE(device);
    auto hw = ff::create_hw_device(*device);
    ASSERT_TRUE(hw) << hw.error().chain();
    // FFmpeg wraps its context in a buffer reference, hence the casts. The device inside must be
    // the one passed in, as textures of another device could not be used with it.
    const auto* context = reinterpret_cast<const AVHWDeviceContext*>(hw->context->data);
    EXPECT_EQ(static_cast<const AVD3D11VADeviceContext*>(context->hwctx)->device,
              device->device.get());
    auto frames = ff::create_hw_frames(*hw, 640, 360);
    ASSERT_TRUE(frames) << frames.error().chain();
    for (int i = 0; i < 3; ++i) {
        auto frame = ff::alloc_hw_frame(*frames);
        ASSERT_TRUE(frame) << frame.error().chain();
        EXPECT_EQ((*frame)->format, AV_PIX_FMT_D3D11);
        // For this pixel format data[0] is the texture itself and data[1] the index of a slice in
        // a texture array, carried as a pointer.
        auto* texture = reinterpret_cast<ID3D11Texture2D*>((*frame)->data[0]);
        D3D11_TEXTURE2D_DESC desc{};
        texture->GetDesc(&desc);
        EXPECT_EQ(desc.Format, DXGI_FORMAT_NV12);
        EXPECT_EQ(desc.Width, 640u);
        EXPECT_EQ(desc.Height, 360u);
        // 0x20 for render target and 0x8 for shader resource.
        EXPECT_EQ(desc.BindFlags, 0x28u);
        EXPECT_EQ(reinterpret_cast<intptr_t>((*frame)->data[1]), 0) << "a texture of its own";
    }
}

TEST(WindowsHwFrames, ArriveWithoutVideoDeviceAsAnErrorThatHoldsNoReference) {
    if (!running_under_wine()) GTEST_SKIP() << "Windows has the video device";
    auto device = first_device();
    ASSERT_TRUE(device);
    // Read before the attempt, so that a reference left behind by the failed context would show as
    // a higher count.
    const ULONG before = reference_count(device->device.get());
    auto hw = ff::create_hw_device(*device);
    ASSERT_FALSE(hw);
    EXPECT_TRUE(hw.error().chain().starts_with("av_hwdevice_ctx_init: ")) << hw.error().chain();
    EXPECT_EQ(reference_count(device->device.get()), before);
}

TEST(WindowsEncoders, FamiliesAreAmfAndNvencByVendor) {
    const EncoderFamilies& families = encoder_families();
    EXPECT_EQ(
        std::vector<std::string_view>(families.nvidia_order.begin(), families.nvidia_order.end()),
        (std::vector<std::string_view>{"nvenc", "amf"}));
    EXPECT_EQ(
        std::vector<std::string_view>(families.other_order.begin(), families.other_order.end()),
        (std::vector<std::string_view>{"amf", "nvenc"}));
    // There is no software encoder to fall back on here.
    EXPECT_TRUE(families.software.empty());
}

TEST(WindowsEncoders, Av1IsNotInThisFfmpegBuild) {
    if (running_under_wine()) GTEST_SKIP() << NEEDS_VIDEO_DEVICE;
    auto device = first_device();
    ASSERT_TRUE(device);
    for (const char* name : {"av1_nvenc", "av1_amf"}) {
        auto encoder = ff::VideoEncoder::open(name, *device, {20'000'000, 1280, 720, 60});
        ASSERT_FALSE(encoder) << name;
        EXPECT_EQ(encoder.error().chain(),
                  fmt::format("encoder {} is not in this FFmpeg build", name));
    }
}

TEST(WindowsEncoders, EncodeD3D11FramesOnTheAdaptersOwnEncoder) {
    if (running_under_wine()) GTEST_SKIP() << NEEDS_VIDEO_DEVICE;
    const auto list = adapters();
    ASSERT_FALSE(list.empty());
    auto device = create_device(*list.front().adapter);
    ASSERT_TRUE(device) << device.error().chain();
    const EncoderFamilies& families = encoder_families();
    // 0x10DE is NVIDIA's PCI vendor id. Such an adapter tries nvenc before amf, every other one
    // amf before nvenc.
    const auto order =
        list.front().vendor_id == 0x10DE ? families.nvidia_order : families.other_order;
    std::optional<ff::VideoEncoder> encoder;
    // The first family that opens wins. A failure is no error yet, since most machines have the
    // driver of one vendor only.
    for (const auto family : order) {
        auto opened = ff::VideoEncoder::open(fmt::format("h264_{}", family), **device,
                                             {20'000'000, 1280, 720, 60});
        if (opened) {
            encoder.emplace(std::move(*opened));
            break;
        }
    }
    if (!encoder) GTEST_SKIP() << "needs an adapter with an NVENC or AMF encoder";
    std::vector<ff::PacketPtr> packets;
    auto collect = [&](ff::PacketPtr p) { packets.push_back(std::move(p)); };
    // The frames are sent as allocated, with nothing drawn: only the number of packets, their
    // order, timestamps and flags are checked.
    for (int64_t i = 0; i < 10; ++i) {
        auto frame = ff::alloc_hw_frame(encoder->frames());
        ASSERT_TRUE(frame) << frame.error().chain();
        (*frame)->pts = i;
        ASSERT_TRUE(encoder->encode(frame->get(), ff::PacketSink::of(collect)));
    }
    // A null frame drains the encoder. It may hold packets back until then, so the count is
    // complete only after this call.
    ASSERT_TRUE(encoder->encode(nullptr, ff::PacketSink::of(collect)));
    ASSERT_EQ(packets.size(), 10u) << encoder->name();
    EXPECT_TRUE(packets.front()->flags & AV_PKT_FLAG_KEY);
    // Timestamps 0 to 9 in this order also mean that no frames were reordered.
    for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(packets[i]->pts, static_cast<int64_t>(i));
    EXPECT_GT(encoder->codec_context()->extradata_size, 0) << "parameter sets in the extradata";
}

TEST(WindowsEncoders, FailedOpenLeavesTheDeviceAsItWas) {
    auto device = first_device();
    ASSERT_TRUE(device);
    // Taken once for all names. An encoder that does open is destroyed at the end of its pass, so
    // a later failure's count also shows whether that one gave its references back.
    const ULONG before = reference_count(device->device.get());
    for (const char* name : {"h264_nvenc", "hevc_nvenc", "h264_amf", "hevc_amf", "av1_nvenc"}) {
        // Without the vendor's driver (or under Wine, without the video device) nothing opens.
        auto encoder = ff::VideoEncoder::open(name, *device, {20'000'000, 1280, 720, 60});
        if (encoder) continue;
        EXPECT_FALSE(encoder.error().chain().empty());
        EXPECT_EQ(reference_count(device->device.get()), before) << name;
    }
}

}  // namespace
}  // namespace brenvik::platform
