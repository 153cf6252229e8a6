#pragma once
// Graphics adapters, their outputs, the device that capture, conversion and encoding share, and
// the pictures ("textures") that live on it. Backend objects are opaque to the core; it holds them
// through shared pointers and hands them back to the backend.
//
// Every call may run on any thread; none keeps state between calls except the objects it returns.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/hwcontext.h>
}

#include "base/error.hpp"

namespace brenvik::platform {

struct Adapter;  // defined by the backend
struct Device;   // defined by the backend
struct Texture;  // defined by the backend

struct Luid {
    uint32_t low = 0;
    int32_t high = 0;
    bool operator==(const Luid&) const = default;
};

struct AdapterDesc {
    std::string description;
    std::shared_ptr<Adapter> adapter;
    Luid luid;
    uint32_t vendor_id = 0;
    bool software = false;
};

// Identifies one monitor to the capture; only the backend reads it.
struct MonitorHandle {
    uint64_t id = 0;
    bool operator==(const MonitorHandle&) const = default;
};

struct OutputDesc {
    std::string device_name;
    bool attached_to_desktop = false;
    // Desktop rectangle; the primary monitor's top-left corner is the origin.
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    // The SDR white level in nits when the output runs in HDR mode.
    std::optional<float> hdr_white;
    MonitorHandle monitor;
};

// All adapters, software ones included, in enumeration order.
Result<std::vector<AdapterDesc>> enumerate_adapters();
// The outputs an adapter drives, in enumeration order.
Result<std::vector<OutputDesc>> enumerate_outputs(const Adapter& adapter);

// The device on an adapter. It is safe to use from several threads.
Result<std::shared_ptr<Device>> create_device(const Adapter& adapter);

struct HwDeviceContextUnref {
    void operator()(AVBufferRef* ref) const { av_buffer_unref(&ref); }
};
using HwDeviceContext = std::unique_ptr<AVBufferRef, HwDeviceContextUnref>;

// The FFmpeg hardware device context made on the device itself, for the encoder's frames; empty
// for a CPU device, whose encoder frames are pictures in memory.
Result<HwDeviceContext> create_hw_device_context(const Device& device);
// What the device needs of the encoder's frames context beyond its format, size and FFmpeg's
// defaults; called just before the context is initialised.
void configure_hw_frames(AVHWFramesContext& frames);

enum class TextureFormat {
    Bgra8,    // 8-bit B, G, R, A, sRGB-encoded
    Rgba16f,  // half-float R, G, B, A, linear light, 1.0 = 80 nits
};

struct TextureSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

TextureSize texture_size(const Texture& texture);
TextureFormat texture_format(const Texture& texture);

// A picture the device can render into and read from, of undefined content.
Result<std::shared_ptr<Texture>> create_texture(Device& device, TextureFormat format,
                                                uint32_t width, uint32_t height);
// Fills the whole texture with one colour, components 0 to 1.
void clear_texture(Texture& texture, float r, float g, float b, float a);

}  // namespace brenvik::platform
