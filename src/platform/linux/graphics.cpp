// Adapters are the DRM render nodes, plus one software adapter for the CPU that is always there.
// Their monitors come from the X server (outputs.cpp).

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

extern "C" {
#include <libavutil/hwcontext.h>
}

#include "ff/check.hpp"
#include "platform/linux/adapter.hpp"
#include "platform/linux/errno_text.hpp"
#include "platform/linux/texture.hpp"

namespace brenvik::platform {

namespace {

std::string read_line(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

uint32_t read_hex(const std::filesystem::path& path) {
    const std::string s = read_line(path);
    // Base 16 accepts an optional 0x prefix, so "0x1a2b" gives 0x1a2b; an unreadable file gives an
    // empty line and thus 0.
    return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 16));
}

std::string driver_of(const std::filesystem::path& device_dir) {
    std::ifstream in(device_dir / "uevent");
    // The prefix is 7 characters long: "DRIVER=i915" gives "i915". Without such a line the generic
    // name below is used.
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("DRIVER=")) return line.substr(7);
    return "drm";
}

}  // namespace

Result<std::vector<AdapterDesc>> enumerate_adapters() {
    std::vector<AdapterDesc> out;
    std::vector<std::filesystem::path> nodes;
    std::error_code ec;
    // With the error code overload a missing directory yields an empty range instead of an
    // exception, leaving just the software adapter.
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/drm", ec))
        if (entry.path().filename().string().starts_with("renderD")) nodes.push_back(entry.path());
    // Directory order is unspecified; sorting keeps the adapter order stable between runs, which
    // decides who gets the first-entry flag below.
    std::sort(nodes.begin(), nodes.end());
    for (const auto& node : nodes) {
        const std::string name = node.filename().string();
        const std::string dev_path = "/dev/dri/" + name;
        struct stat st {};
        // A node listed in sysfs may have no device file here, for instance in a container; it is
        // skipped.
        if (::stat(dev_path.c_str(), &st) != 0) continue;
        const auto device_dir = node / "device";
        const uint32_t vendor = read_hex(device_dir / "vendor");
        const uint32_t device = read_hex(device_dir / "device");
        // The flag is true only while the list is empty, so exactly one adapter carries it: the
        // first usable node, or the CPU if there is none.
        auto adapter = std::make_shared<Adapter>(Adapter{dev_path, out.empty()});
        out.push_back(
            {fmt::format("{} {:04x}:{:04x} ({})", driver_of(device_dir), vendor, device, name),
             std::move(adapter), Luid{static_cast<uint32_t>(st.st_rdev), 0}, vendor, false});
    }
    // The empty node path marks the CPU; create_device and create_hw_device_context both test for
    // it.
    out.push_back(
        {"CPU (software)", std::make_shared<Adapter>(Adapter{"", out.empty()}), Luid{}, 0, true});
    return out;
}

// Opens the node only to find out early whether this process may use it, then closes it; the
// Device keeps the path, not a descriptor.
Result<std::shared_ptr<Device>> create_device(const Adapter& adapter) {
    if (!adapter.render_node.empty()) {
        const int fd = ::open(adapter.render_node.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            // Saved at once, because later calls may overwrite errno.
            const int e = errno;
            return make_error("{}: {}", adapter.render_node, errno_text(e));
        }
        ::close(fd);
    }
    return std::make_shared<Device>(Device{adapter.render_node});
}

Result<HwDeviceContext> create_hw_device_context(const Device& device) {
    // The CPU has no VAAPI device, so an empty context is a success here, not an error.
    if (device.render_node.empty()) return HwDeviceContext{};
    AVBufferRef* ref = nullptr;
    BRENVIK_TRY(ff::ff_check(av_hwdevice_ctx_create(&ref, AV_HWDEVICE_TYPE_VAAPI,
                                                    device.render_node.c_str(), nullptr, 0),
                             "av_hwdevice_ctx_create"));
    // The returned context takes over the reference that FFmpeg created.
    return HwDeviceContext(ref);
}

// VAAPI frames need nothing beyond FFmpeg's defaults.
void configure_hw_frames(AVHWFramesContext&) {}

TextureSize texture_size(const Texture& texture) {
    return {texture.width, texture.height};
}
TextureFormat texture_format(const Texture& texture) {
    return texture.format;
}

Result<std::shared_ptr<Texture>> create_texture(Device&, TextureFormat format, uint32_t width,
                                                uint32_t height) {
    auto t = std::make_shared<Texture>();
    t->format = format;
    t->width = width;
    t->height = height;
    // Rows are packed without padding, so stride times height covers the whole picture.
    t->stride = Texture::bytes_per_pixel(format) * width;
    t->owned.resize(t->stride * height);
    // The pixel pointer aims into the texture's own buffer, so that buffer must not be resized
    // afterwards.
    t->data = t->owned.data();
    return t;
}

void clear_texture(Texture& texture, float r, float g, float b, float a) {
    auto unorm = [](float v) {
        // Adding 0.5 rounds to nearest: 0.5 becomes 127.5 + 0.5 = 128, and values outside 0 to 1
        // are clamped first.
        return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
    };
    if (texture.format == TextureFormat::Bgra8) {
        // Bytes go in memory order, blue first; the half-float branch below stores red first.
        const uint8_t px[4] = {unorm(b), unorm(g), unorm(r), unorm(a)};
        for (uint32_t y = 0; y < texture.height; ++y) {
            // Rows are stepped by stride, not width, so any padding at their ends stays untouched.
            uint8_t* row = texture.data + y * texture.stride;
            for (uint32_t x = 0; x < texture.width; ++x) std::memcpy(row + 4 * x, px, 4);
        }
        return;
    }
    const uint16_t px[4] = {half_from_float(r), half_from_float(g), half_from_float(b),
                            half_from_float(a)};
    for (uint32_t y = 0; y < texture.height; ++y) {
        uint8_t* row = texture.data + y * texture.stride;
        for (uint32_t x = 0; x < texture.width; ++x) std::memcpy(row + 8 * x, px, 8);
    }
}

// Converts to a 16-bit float, rounding to nearest with ties to even. Working on the bits without
// the sign lets plain integer comparisons sort out the ranges.
uint16_t half_from_float(float f) {
    const uint32_t x = std::bit_cast<uint32_t>(f);
    const uint32_t sign = (x >> 16) & 0x8000u;
    const uint32_t abs = x & 0x7fffffffu;
    if (abs >= 0x7f800000u)  // inf or nan
        return static_cast<uint16_t>(sign | 0x7c00u | (abs > 0x7f800000u ? 0x200u : 0));
    // This is 65520, halfway between the largest half, 65504, and the next step, 65536; from here
    // on rounding gives infinity.
    if (abs >= 0x477ff000u) return static_cast<uint16_t>(sign | 0x7c00u);  // overflow to inf
    if (abs < 0x38800000u) {                                               // subnormal or zero
        // Below 2^-25, half the smallest subnormal, everything rounds to a zero that keeps its
        // sign.
        if (abs < 0x33000000u) return static_cast<uint16_t>(sign);
        const uint32_t mant = (abs & 0x7fffffu) | 0x800000u;
        // The float is mant × 2^(exp − 150) and a subnormal half counts units of 2^-24, hence 126
        // − exp. For 2^-24, exp is 103 and the shift 23, so 0x800000 becomes 1.
        const int shift = 126 - static_cast<int>(abs >> 23);  // 14 + (113 - exp)
        uint32_t h = mant >> (shift);
        const uint32_t rem = mant & ((1u << shift) - 1);
        const uint32_t half_way = 1u << (shift - 1);
        if (rem > half_way || (rem == half_way && (h & 1))) ++h;
        return static_cast<uint16_t>(sign | h);
    }
    // Subtracting 112 << 23 changes the exponent bias from 127 to 15, and the shift drops 13
    // mantissa bits: 1.0 is 0x3f800000, giving 0x07800000 and then 0x3c00.
    uint32_t h = ((abs - 0x38000000u) >> 13);
    const uint32_t rem = abs & 0x1fffu;
    // A carry out of the mantissa runs into the exponent, which is the correct next value; the
    // overflow test above keeps it from reaching infinity.
    if (rem > 0x1000u || (rem == 0x1000u && (h & 1))) ++h;
    return static_cast<uint16_t>(sign | h);
}

float float_from_half(uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    const uint32_t exp = (h >> 10) & 0x1fu;
    const uint32_t mant = h & 0x3ffu;
    if (exp == 0) {
        // Zero and subnormals have no implicit leading 1, so the value is mant × 2^-24; negating v
        // also preserves negative zero.
        const float v = std::ldexp(static_cast<float>(mant), -24);
        return sign ? -v : v;
    }
    if (exp == 31) return std::bit_cast<float>(sign | 0x7f800000u | (mant << 13));
    // Adding 112 restores the float bias: 0x3c00 has exponent 15, which becomes 127, so the result
    // is 1.0.
    return std::bit_cast<float>(sign | ((exp + 112) << 23) | (mant << 13));
}

}  // namespace brenvik::platform
