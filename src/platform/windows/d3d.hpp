#pragma once
// Backend-internal: the graphics objects of the Windows backend are DXGI adapters, a Direct3D 11
// device with its immediate context, and Direct3D 11 textures on it.

#include <windows.h>
// After windows.h, which these need.
#include <d3d11.h>
#include <d3d11_4.h>
#include <dxgi1_6.h>

#include <cstdint>

#include "platform/graphics.hpp"
#include "platform/windows/com.hpp"

namespace brenvik::platform {

struct Adapter {
    windows::ComPtr<IDXGIAdapter1> adapter;
};

struct Device {
    windows::ComPtr<ID3D11Device> device;
    windows::ComPtr<ID3D11DeviceContext> context;
};

// A picture on the device. A capture picture holds a buffer of its frame pool; the shared
// pointer's deleter gives it back.
struct Texture {
    windows::ComPtr<ID3D11Texture2D> texture;
    TextureFormat format = TextureFormat::Bgra8;
    uint32_t width = 0;
    uint32_t height = 0;
};

namespace windows {

// Holds the device's own lock, which FFmpeg's frames and the capture's frame pool take too, for
// a run of calls on the immediate context. The device is multithread-protected when it is made.
class DeviceLock {
  public:
    explicit DeviceLock(const Device& device) : DeviceLock(device.context.get()) {}
    // For a caller that has only the device's immediate context.
    explicit DeviceLock(ID3D11DeviceContext* context) {
        context->QueryInterface(__uuidof(ID3D11Multithread), as_void(lock_.put()));
        if (lock_) lock_->Enter();
    }
    ~DeviceLock() {
        if (lock_) lock_->Leave();
    }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

  private:
    ComPtr<ID3D11Multithread> lock_;
};

}  // namespace windows
}  // namespace brenvik::platform
