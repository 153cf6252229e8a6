#pragma once
// The two event handlers of a screen capture, which the system calls on worker threads of its
// own (the frame pool is free-threaded), and what they deliver to.

#include <windows.h>

#include <memory>
#include <mutex>

#include "platform/capture.hpp"
#include "platform/windows/agile_object.hpp"
#include "platform/windows/d3d.hpp"
#include "platform/windows/winrt_interfaces.hpp"

namespace brenvik::platform::windows {

// The capture's handlers as the core gave them, behind a lock that `close` takes to end
// delivery: once it returns no call of either is running or will run. The source owns it; the
// COM handlers hold it weakly, so that a source destroyed while the system still holds them
// frees it.
class Delivery {
  public:
    explicit Delivery(CaptureHandlers handlers) : handlers_(std::move(handlers)) {}

    // Holds delivery open while the caller makes a picture and hands it on; an empty lock once
    // delivery has ended.
    std::unique_lock<std::mutex> hold();
    // Only under `hold`.
    void frame_arrived(std::shared_ptr<Texture> picture, int32_t content_width,
                       int32_t content_height);
    // At most once; nothing after `close`.
    void closed();
    void close();

  private:
    std::mutex mutex_;
    bool open_ = true;              // guarded by mutex_
    bool closed_reported_ = false;  // guarded by mutex_
    CaptureHandlers handlers_;      // guarded by mutex_, dropped at close
};

// A picture of a captured frame: it holds the frame, and so one buffer of the pool, until its
// last reference goes; then the frame is closed and the buffer goes back to the pool.
std::shared_ptr<Texture> captured_picture(ComPtr<winrt::IDirect3D11CaptureFrame> frame,
                                          ComPtr<ID3D11Texture2D> texture);

// FrameArrived of the pool: takes the newest frame and delivers it with its content size.
class FrameArrivedHandler final
    : public AgileObject<FrameArrivedHandler, winrt::IFramePoolEventHandler> {
  public:
    explicit FrameArrivedHandler(std::weak_ptr<Delivery> delivery)
        : delivery_(std::move(delivery)) {}

    // A failure to take the frame goes back to the event source; nothing is delivered then.
    HRESULT STDMETHODCALLTYPE Invoke(winrt::IDirect3D11CaptureFramePool* sender,
                                     IInspectable* args) noexcept override;

  private:
    friend AgileObject<FrameArrivedHandler, winrt::IFramePoolEventHandler>;
    ~FrameArrivedHandler() = default;

    std::weak_ptr<Delivery> delivery_;
};

// Closed of the capture item: the monitor went away.
class CaptureClosedHandler final
    : public AgileObject<CaptureClosedHandler, winrt::ICaptureItemEventHandler> {
  public:
    explicit CaptureClosedHandler(std::weak_ptr<Delivery> delivery)
        : delivery_(std::move(delivery)) {}

    HRESULT STDMETHODCALLTYPE Invoke(winrt::IGraphicsCaptureItem* sender,
                                     IInspectable* args) noexcept override;

  private:
    friend AgileObject<CaptureClosedHandler, winrt::ICaptureItemEventHandler>;
    ~CaptureClosedHandler() = default;

    std::weak_ptr<Delivery> delivery_;
};

}  // namespace brenvik::platform::windows
