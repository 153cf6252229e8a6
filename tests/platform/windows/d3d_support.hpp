/*
 * Creates a Direct3D 11 device, makes textures on it and copies one slice at a time back into
 * tightly packed bytes through a staging texture. The functions keep no state between calls; the
 * caller holds the device and passes it in. A failure is recorded as a test failure and comes back
 * as a null pointer or an empty vector, so the caller goes on running and has to check the result.
 */
#pragma once
// For the graphics backend's tests: a device, textures with known content and their read-back.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/windows/d3d.hpp"

namespace brenvik::testing_support {

using platform::windows::ComPtr;

// Rounds to the nearest half: 2.5 is 1.25 * 2, which gives 0x4100.
inline uint16_t half_bits(float f) {
    return std::bit_cast<uint16_t>(static_cast<_Float16>(f));
}
inline float from_half(uint16_t h) {
    return static_cast<float>(std::bit_cast<_Float16>(h));
}

// The program's device on the first adapter.
inline std::shared_ptr<platform::Device> test_device() {
    const auto adapters = platform::enumerate_adapters();
    if (!adapters || adapters->empty()) {
        ADD_FAILURE() << "no adapter";
        return nullptr;
    }
    auto device = platform::create_device(*adapters->front().adapter);
    if (!device) {
        ADD_FAILURE() << device.error().chain();
        return nullptr;
    }
    return *device;
}

struct TextureLayout {
    DXGI_FORMAT format;
    uint32_t width, height;
    UINT bind = 0;
    UINT array_size = 1;
};

// `pixels` (rows of `pitch` bytes) fills every slice; none leaves the content undefined.
inline ComPtr<ID3D11Texture2D> make_texture(platform::Device& device, const TextureLayout& layout,
                                            const void* pixels = nullptr, UINT pitch = 0) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = layout.width;
    desc.Height = layout.height;
    desc.MipLevels = 1;
    desc.ArraySize = layout.array_size;
    desc.Format = layout.format;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = layout.bind;
    // CreateTexture2D reads one entry for each slice, as there is one mip level; all of them point
    // at the same pixels.
    std::vector<D3D11_SUBRESOURCE_DATA> init(layout.array_size, {pixels, pitch, 0});
    ComPtr<ID3D11Texture2D> texture;
    const HRESULT hr =
        device.device->CreateTexture2D(&desc, pixels ? init.data() : nullptr, texture.put());
    if (FAILED(hr)) ADD_FAILURE() << "CreateTexture2D failed: 0x" << std::hex << hr;
    return texture;
}

// One slice's bytes, rows packed at `row_bytes`; NV12 gives the luma rows, then the chroma rows.
inline std::vector<uint8_t> read_texture(platform::Device& device, ID3D11Texture2D* texture,
                                         UINT slice = 0) {
    // The staging copy starts from the source's description because the copy needs matching
    // formats and the same size.
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    desc.ArraySize = 1;
    desc.Usage = D3D11_USAGE_STAGING;
    // A staging texture may have no bind flags.
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    ComPtr<ID3D11Texture2D> staging;
    if (FAILED(device.device->CreateTexture2D(&desc, nullptr, staging.put()))) {
        ADD_FAILURE() << "no staging texture";
        return {};
    }
    device.context->CopySubresourceRegion(staging.get(), 0, 0, 0, 0, texture,
                                          D3D11CalcSubresource(0, slice, desc.MipLevels), nullptr);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Without the do-not-wait flag, Map blocks until the GPU has finished the copy and the work
    // queued before it.
    if (FAILED(device.context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &mapped))) {
        ADD_FAILURE() << "cannot map the staging texture";
        return {};
    }
    const bool nv12 = desc.Format == DXGI_FORMAT_NV12;
    // Formats other than these two count as four bytes a pixel; a new format of another size needs
    // its own case.
    const size_t pixel_bytes = desc.Format == DXGI_FORMAT_R16G16B16A16_FLOAT ? 8 : nv12 ? 1 : 4;
    const size_t row_bytes = size_t{desc.Width} * pixel_bytes;
    const UINT rows = nv12 ? desc.Height + desc.Height / 2 : desc.Height;
    std::vector<uint8_t> out(row_bytes * rows);
    // RowPitch may exceed row_bytes, so the padding is dropped row by row.
    for (UINT y = 0; y < rows; ++y)
        std::memcpy(out.data() + row_bytes * y,
                    static_cast<const uint8_t*>(mapped.pData) + size_t{mapped.RowPitch} * y,
                    row_bytes);
    device.context->Unmap(staging.get(), 0);
    return out;
}

}  // namespace brenvik::testing_support
