/*
 * Carries frames and the closed notice from the system's worker threads to the core's handlers.
 * Each event handler first turns its weak reference into a shared one; a frame is then taken,
 * wrapped and delivered under the lock from `hold`, while the closed notice takes the same mutex
 * itself. `Delivery::close` therefore waits for a call in progress and turns later ones away.
 */
#include "platform/windows/capture_handlers.hpp"

namespace brenvik::platform::windows {

std::unique_lock<std::mutex> Delivery::hold() {
    std::unique_lock lock(mutex_);
    // The caller tests the returned lock: unlocked means that delivery has ended.
    if (!open_) lock.unlock();
    return lock;
}

void Delivery::frame_arrived(std::shared_ptr<Texture> picture, int32_t content_width,
                             int32_t content_height) {
    if (handlers_.frame_arrived)
        handlers_.frame_arrived(std::move(picture), content_width, content_height);
}

void Delivery::closed() {
    std::lock_guard lock(mutex_);
    // The flag is set before the handler runs, so a repeated event is dropped.
    if (!open_ || std::exchange(closed_reported_, true)) return;
    if (handlers_.closed) handlers_.closed();
}

void Delivery::close() {
    CaptureHandlers dropped;
    {
        std::lock_guard lock(mutex_);
        open_ = false;
        dropped = std::move(handlers_);
    }
    // What the handlers hold goes outside the lock.
}

std::shared_ptr<Texture> captured_picture(ComPtr<winrt::IDirect3D11CaptureFrame> frame,
                                          ComPtr<ID3D11Texture2D> texture) {
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    auto* picture =
        new Texture{std::move(texture),
                    desc.Format == DXGI_FORMAT_R16G16B16A16_FLOAT ? TextureFormat::Rgba16f
                                                                  : TextureFormat::Bgra8,
                    desc.Width, desc.Height};
    // The deleter owns the frame, so the buffer stays out of the pool while the picture is in use.
    // The texture reference goes first, with the picture, and then the frame is closed.
    return std::shared_ptr<Texture>(picture, [frame = std::move(frame)](Texture* p) {
        delete p;
        // Closing gives the buffer back at once rather than whenever the frame object goes.
        ComPtr<winrt::IClosable> closable;
        if (SUCCEEDED(frame->QueryInterface(__uuidof(winrt::IClosable), as_void(closable.put()))) &&
            closable) {
            closable->Close();
        }
    });
}

HRESULT FrameArrivedHandler::Invoke(winrt::IDirect3D11CaptureFramePool* sender,
                                    IInspectable*) noexcept {
    const std::shared_ptr<Delivery> delivery = delivery_.lock();
    if (!delivery || !sender) return S_OK;
    // Declared after `delivery` and so destroyed before it: the mutex is unlocked while the object
    // that contains it still exists.
    const auto open = delivery->hold();
    if (!open) return S_OK;

    ComPtr<winrt::IDirect3D11CaptureFrame> frame;
    HRESULT hr = sender->TryGetNextFrame(frame.put());
    // Success without a frame means that the pool had none ready; that is no error.
    if (FAILED(hr) || !frame) return hr;
    winrt::SizeInt32 content{};
    if (FAILED(hr = frame->get_ContentSize(&content))) return hr;
    ComPtr<winrt::IDirect3DSurface> surface;
    if (FAILED(hr = frame->get_Surface(surface.put()))) return hr;
    if (!surface) return E_POINTER;
    ComPtr<winrt::IDirect3DDxgiInterfaceAccess> access;
    if (FAILED(hr = surface->QueryInterface(__uuidof(winrt::IDirect3DDxgiInterfaceAccess),
                                            as_void(access.put())))) {
        return hr;
    }
    ComPtr<ID3D11Texture2D> texture;
    if (FAILED(hr = access->GetInterface(__uuidof(ID3D11Texture2D), as_void(texture.put()))))
        return hr;
    if (!texture) return E_POINTER;

    // The content size can differ from the texture's, which keeps the size of the pool's buffers.
    delivery->frame_arrived(captured_picture(std::move(frame), std::move(texture)), content.Width,
                            content.Height);
    return S_OK;
}

HRESULT CaptureClosedHandler::Invoke(winrt::IGraphicsCaptureItem*, IInspectable*) noexcept {
    if (const std::shared_ptr<Delivery> delivery = delivery_.lock()) delivery->closed();
    return S_OK;
}

}  // namespace brenvik::platform::windows
