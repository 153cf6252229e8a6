// Screen capture through Windows.Graphics.Capture: a capture item of the monitor, a free-threaded
// frame pool on the recording's device and a capture session.

#include "platform/capture.hpp"

#include "platform/windows/capture_handlers.hpp"
#include "platform/windows/d3d.hpp"
#include "platform/windows/monitor_handle.hpp"
#include "platform/windows/winrt.hpp"
#include "platform/windows/winrt_interfaces.hpp"

namespace brenvik::platform {

namespace {

using windows::com_error;
using windows::com_get;
using windows::com_query;
using windows::ComPtr;
namespace winrt = windows::winrt;

constexpr std::string_view CAPTURE_ITEM = "Windows.Graphics.Capture.GraphicsCaptureItem";
constexpr std::string_view FRAME_POOL = "Windows.Graphics.Capture.Direct3D11CaptureFramePool";

// One capture of one monitor, good for a single start: `start` uses up the device wrapper and
// `close` drops the item, and `start_capture` refuses to run without both. Frames reach the
// handlers through `delivery_` on the system's worker threads, so the first may be delivered
// before `start` has returned.
class WindowsCapture final : public CaptureSource {
  public:
    WindowsCapture(ComPtr<winrt::IGraphicsCaptureItem> item, ComPtr<winrt::IDirect3DDevice> device,
                   winrt::SizeInt32 size)
        : item_(std::move(item)), device_(std::move(device)), size_(size) {}
    ~WindowsCapture() override { close(); }

    // The size read when the source was opened. It does not follow a later change of the monitor's
    // mode; the content size delivered with each frame does.
    int32_t width() const override { return size_.Width; }
    int32_t height() const override { return size_.Height; }

    Result<void> start(const CaptureSettings& settings, CaptureHandlers handlers) override {
        auto started = start_capture(settings, std::move(handlers));
        // The pool and the session made so far go again; so does the device wrapper, which the
        // pool holds itself from now on.
        if (!started) close();
        device_.reset();
        return started;
    }

    // May run more than once, as the destructor calls it too: each step skips what is already
    // gone. It must not be called from inside one of the capture's handlers, because those run
    // with the delivery's mutex held and `Delivery::close` locks the same non-recursive mutex.
    void close() override {
        // First no handler runs any more; then the system's objects stop.
        if (delivery_) delivery_->close();
        close_object(session_.get());
        close_object(pool_.get());
        session_.reset();
        pool_.reset();
        item_.reset();
        delivery_.reset();
    }

  private:
    // Stops a WinRT object now, through IClosable; dropping our reference alone would leave it
    // alive for as long as anyone else holds one. Null is accepted, for a start that failed before
    // the object was made.
    template <class T>
    static void close_object(T* object) {
        if (!object) return;
        ComPtr<winrt::IClosable> closable;
        if (SUCCEEDED(object->QueryInterface(__uuidof(winrt::IClosable),
                                             windows::as_void(closable.put()))) &&
            closable) {
            closable->Close();
        }
    }

    Result<void> start_capture(const CaptureSettings& settings, CaptureHandlers handlers);
    void apply_best_effort(const CaptureSettings& settings);

    ComPtr<winrt::IGraphicsCaptureItem> item_;
    ComPtr<winrt::IDirect3DDevice> device_;  // until the pool is made
    winrt::SizeInt32 size_;
    std::shared_ptr<windows::Delivery> delivery_;
    ComPtr<winrt::IDirect3D11CaptureFramePool> pool_;
    ComPtr<winrt::IGraphicsCaptureSession> session_;
};

Result<void> WindowsCapture::start_capture(const CaptureSettings& settings,
                                           CaptureHandlers handlers) {
    // `device_` is empty after any start and `item_` after a close, so either one ends the
    // object's use.
    if (!item_ || !device_) return make_error("the capture was started before");
    auto statics = BRENVIK_TRY(
        windows::activation_factory<winrt::IDirect3D11CaptureFramePoolStatics2>(FRAME_POOL));
    // `captured_picture` tells these two formats apart from the texture's description; a third
    // format here would be labelled Bgra8 there unless it gets its own case.
    const auto format = settings.hdr ? winrt::DirectXPixelFormat_R16G16B16A16Float
                                     : winrt::DirectXPixelFormat_B8G8R8A8UIntNormalized;
    // Each object goes into its member as soon as it exists, so that `start` can close it when a
    // later step fails. `buffers` limits how many frames can be out at once: a delivered picture
    // occupies one until its last reference goes, and with all of them held no new frame arrives.
    pool_ = BRENVIK_TRY(com_get<winrt::IDirect3D11CaptureFramePool>(
        "cannot create the capture frame pool", [&](winrt::IDirect3D11CaptureFramePool** out) {
            return statics->CreateFreeThreaded(device_.get(), format,
                                               static_cast<int32_t>(settings.buffers), size_, out);
        }));

    delivery_ = std::make_shared<windows::Delivery>(std::move(handlers));
    // Both registrations write to this one token and it is not kept, because the handlers are
    // never unregistered. `close` ends delivery through `delivery_` instead, and a handler called
    // after that finds it closed or gone.
    EventRegistrationToken token{};
    auto frame_handler = windows::make_agile<windows::FrameArrivedHandler>(delivery_);
    if (const HRESULT hr = pool_->add_FrameArrived(frame_handler.get(), &token); FAILED(hr))
        return std::unexpected(com_error("cannot watch the capture's frames", hr));
    auto closed_handler = windows::make_agile<windows::CaptureClosedHandler>(delivery_);
    if (const HRESULT hr = item_->add_Closed(closed_handler.get(), &token); FAILED(hr))
        return std::unexpected(com_error("cannot watch the monitor's capture item", hr));

    session_ = BRENVIK_TRY(com_get<winrt::IGraphicsCaptureSession>(
        "cannot create the capture session", [&](winrt::IGraphicsCaptureSession** out) {
            return pool_->CreateCaptureSession(item_.get(), out);
        }));
    apply_best_effort(settings);
    // Last, once both handlers are registered and the options are set, so that the first frame
    // already finds them in place.
    if (const HRESULT hr = session_->StartCapture(); FAILED(hr))
        return std::unexpected(com_error("cannot start the capture", hr));
    return {};
}

// Each of these needs a newer Windows than the capture itself; without it the capture goes on
// with the system's default.
void WindowsCapture::apply_best_effort(const CaptureSettings& settings) {
    // The setters' results are dropped like a missing interface: a refused option does not fail
    // the start.
    ComPtr<winrt::IGraphicsCaptureSession2> cursor;
    if (SUCCEEDED(session_->QueryInterface(__uuidof(winrt::IGraphicsCaptureSession2),
                                           windows::as_void(cursor.put()))) &&
        cursor) {
        cursor->put_IsCursorCaptureEnabled(settings.cursor ? 1 : 0);
    }
    // Without the user's consent the system keeps the border and ignores this.
    ComPtr<winrt::IGraphicsCaptureSession3> border;
    if (SUCCEEDED(session_->QueryInterface(__uuidof(winrt::IGraphicsCaptureSession3),
                                           windows::as_void(border.put()))) &&
        border) {
        border->put_IsBorderRequired(0);
    }
    ComPtr<winrt::IGraphicsCaptureSession5> interval;
    if (SUCCEEDED(session_->QueryInterface(__uuidof(winrt::IGraphicsCaptureSession5),
                                           windows::as_void(interval.put()))) &&
        interval) {
        // In units of 100 ns: 166,666 ticks, for example, keep updates about 16.7 ms apart, at
        // most some 60 a second.
        interval->put_MinUpdateInterval(winrt::TimeSpan{settings.min_update_ticks});
    }
}

}  // namespace

// Prepares a capture without starting it. The interop factory makes the item straight from the
// HMONITOR, so no picker is shown, and the Direct3D device goes by way of its DXGI interface into
// the WinRT wrapper that the frame pool takes.
Result<std::unique_ptr<CaptureSource>> open_monitor_capture(Device& device,
                                                            const MonitorHandle& monitor) {
    auto interop =
        BRENVIK_TRY(windows::activation_factory<winrt::IGraphicsCaptureItemInterop>(CAPTURE_ITEM));
    auto item = BRENVIK_TRY(com_get<winrt::IGraphicsCaptureItem>(
        "cannot make the monitor's capture item", [&](winrt::IGraphicsCaptureItem** out) {
            return interop->CreateForMonitor(windows::to_hmonitor(monitor),
                                             __uuidof(winrt::IGraphicsCaptureItem),
                                             windows::as_void(out));
        }));

    auto dxgi = BRENVIK_TRY(
        com_query<IDXGIDevice>("the graphics device has no DXGI device", device.device.get()));
    auto inspectable = BRENVIK_TRY(com_get<IInspectable>(
        "cannot wrap the graphics device for the capture",
        [&](IInspectable** out) { return CreateDirect3D11DeviceFromDXGIDevice(dxgi.get(), out); }));
    auto wrapped = BRENVIK_TRY(com_query<winrt::IDirect3DDevice>(
        "the wrapped graphics device is no Direct3D device", inspectable.get()));

    winrt::SizeInt32 size{};
    if (const HRESULT hr = item->get_Size(&size); FAILED(hr))
        return std::unexpected(com_error("cannot read the monitor's capture size", hr));
    return std::make_unique<WindowsCapture>(std::move(item), std::move(wrapped), size);
}

}  // namespace brenvik::platform
