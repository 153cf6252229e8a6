// Screen capture through Windows.Graphics.Capture. Wine has no capture classes: there the start
// fails at its first step, and the event handlers are driven by a fake frame pool whose frames
// carry real textures of Wine's Direct3D 11. Capturing a monitor needs a Windows machine.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/capture.hpp"
#include "platform/system.hpp"
#include "platform/windows/agile_check.hpp"
#include "platform/windows/capture_handlers.hpp"
#include "platform/windows/d3d.hpp"
#include "platform/windows/d3d_support.hpp"
#include "platform/windows/monitor_handle.hpp"
#include "platform/windows/wine.hpp"
#include "video/capture.hpp"

namespace brenvik::platform::windows {
namespace {

using testing_support::running_under_wine;

// The skip message of the tests that start a real capture; the tests that use the fake pool run on
// both systems.
constexpr const char* NEEDS_WINDOWS =
    "needs a Windows machine: Wine has no Windows.Graphics.Capture";

// Windows places the origin of the virtual screen at the top left corner of the primary monitor,
// so the point 0,0 is on it. The flag gives the primary monitor even if no monitor holds the
// point.
MonitorHandle primary_monitor() {
    return monitor_handle(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

// ---- A fake frame pool, for the handlers.

// Where the fake makes one of the handler's calls fail.
enum class Failing { Nothing, NextFrame, ContentSize, Surface, DxgiAccess, Texture };

// Shared by the pool and its frames through a shared_ptr, so a test can still read the counts
// after the last frame is destroyed. The counters are atomic because a test may run the handler on
// a second thread.
struct FakeState {
    std::atomic<int> frames_taken{0};
    // Goes up in a frame's constructor and down in its destructor, so 0 means that each reference
    // to each frame is gone. Closing is counted apart from this: a closed frame stays alive while
    // something refers to it.
    std::atomic<int> frames_alive{0};
    std::atomic<int> frames_closed{0};
};

// Carries a real texture and gives it out through GetInterface, or answers with the failure it was
// built with.
class FakeSurface final : public AgileInspectable<FakeSurface, winrt::IDirect3DSurface,
                                                  winrt::IDirect3DDxgiInterfaceAccess> {
  public:
    FakeSurface(ComPtr<ID3D11Texture2D> texture, HRESULT failure)
        : texture_(std::move(texture)), failure_(failure) {}
    HRESULT STDMETHODCALLTYPE GetInterface(REFIID iid, void** out) override {
        if (FAILED(failure_)) return failure_;
        // QueryInterface adds a reference for the caller, so what the caller gets stays valid even
        // after this surface and its own reference are gone.
        return texture_->QueryInterface(iid, out);
    }

  private:
    // The destructor is private, so the object can't live on the stack or be deleted by a test.
    // The friend base can still destroy it, which leaves its lifetime to the reference count.
    friend AgileObject<FakeSurface, winrt::IDirect3DSurface, winrt::IDirect3DDxgiInterfaceAccess>;
    ~FakeSurface() = default;
    ComPtr<ID3D11Texture2D> texture_;
    HRESULT failure_;
};

// A surface that offers no way to its Direct3D texture.
class OpaqueSurface final : public AgileInspectable<OpaqueSurface, winrt::IDirect3DSurface> {
  private:
    friend AgileObject<OpaqueSurface, winrt::IDirect3DSurface>;
    ~OpaqueSurface() = default;
};

// A frame that can be told to fail when asked for its surface or its content size. The other
// values of Failing change nothing here: they act in the pool or in the surface the frame is
// given.
class FakeFrame final
    : public AgileInspectable<FakeFrame, winrt::IDirect3D11CaptureFrame, winrt::IClosable> {
  public:
    FakeFrame(std::shared_ptr<FakeState> state, ComPtr<winrt::IDirect3DSurface> surface,
              winrt::SizeInt32 content, Failing failing, HRESULT failure)
        : state_(std::move(state)),
          surface_(std::move(surface)),
          content_(content),
          failing_(failing),
          failure_(failure) {
        ++state_->frames_alive;
    }
    HRESULT STDMETHODCALLTYPE get_Surface(winrt::IDirect3DSurface** value) override {
        if (failing_ == Failing::Surface) return failure_;
        *value = surface_.get();
        // The out pointer must carry a reference of its own, as COM requires. Without it the
        // caller's release would drop the one that surface_ holds.
        surface_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(winrt::TimeSpan*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_ContentSize(winrt::SizeInt32* value) override {
        if (failing_ == Failing::ContentSize) return failure_;
        *value = content_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        // Only counts the call. The surface and its texture stay valid until the frame itself is
        // destroyed, so the counters can tell a close from a release.
        ++state_->frames_closed;
        return S_OK;
    }

  private:
    friend AgileObject<FakeFrame, winrt::IDirect3D11CaptureFrame, winrt::IClosable>;
    ~FakeFrame() { --state_->frames_alive; }
    std::shared_ptr<FakeState> state_;
    ComPtr<winrt::IDirect3DSurface> surface_;
    winrt::SizeInt32 content_;
    Failing failing_;
    HRESULT failure_;
};

// Hands out its frames one by one, then none.
class FakePool final : public AgileInspectable<FakePool, winrt::IDirect3D11CaptureFramePool> {
  public:
    explicit FakePool(std::shared_ptr<FakeState> state) : state_(std::move(state)) {}
    void add(ComPtr<winrt::IDirect3D11CaptureFrame> frame) { frames_.push_back(std::move(frame)); }
    // The failure stays set for each later call until it is replaced, and S_OK clears it.
    void fail_next(HRESULT failure) { failure_ = failure; }

    HRESULT STDMETHODCALLTYPE Recreate(winrt::IDirect3DDevice*, winrt::DirectXPixelFormat, int32_t,
                                       winrt::SizeInt32) override {
        // Calls that have no part in these tests answer E_NOTIMPL, so a handler that came to
        // depend on one would get an error and not a made-up success.
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE TryGetNextFrame(winrt::IDirect3D11CaptureFrame** frame) override {
        // Counted before anything else, so this is the number of attempts, including those that
        // fail or find the pool empty. An empty pool is no error: the result is S_OK with a null
        // frame.
        ++state_->frames_taken;
        *frame = nullptr;
        if (FAILED(failure_)) return failure_;
        if (frames_.empty()) return S_OK;
        *frame = frames_.front().get();
        (*frame)->AddRef();
        // Erasing drops the pool's reference, so the caller's must have been added before this. In
        // the other order the frame could be destroyed while it is being handed out.
        frames_.erase(frames_.begin());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_FrameArrived(winrt::IFramePoolEventHandler*,
                                               EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_FrameArrived(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateCaptureSession(winrt::IGraphicsCaptureItem*,
                                                   winrt::IGraphicsCaptureSession**) override {
        return E_NOTIMPL;
    }

  private:
    friend AgileObject<FakePool, winrt::IDirect3D11CaptureFramePool>;
    ~FakePool() = default;
    std::shared_ptr<FakeState> state_;
    std::vector<ComPtr<winrt::IDirect3D11CaptureFrame>> frames_;
    HRESULT failure_ = S_OK;
};

struct Delivered {
    std::shared_ptr<Texture> picture;
    int32_t content_width;
    int32_t content_height;
};

// What the core's handlers would receive.
struct Recorder {
    // The handlers may run on another thread than the test's, so the tests of a real capture lock
    // this before they read. Those that call Invoke on their own thread read without it.
    std::mutex mutex;
    std::vector<Delivered> frames;
    int closed = 0;

    // Both handlers keep a plain pointer to this recorder, so it must outlive any delivery that
    // can still call them.
    CaptureHandlers handlers() {
        return {[this](std::shared_ptr<Texture> picture, int32_t w, int32_t h) {
                    std::lock_guard lock(mutex);
                    frames.push_back({std::move(picture), w, h});
                },
                [this] {
                    std::lock_guard lock(mutex);
                    ++closed;
                }};
    }
};

// The runtime as the program's main thread has it, and the program's device.
class OnTheDevice : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so the bodies can use the device
    // without a check.
    void SetUp() override {
        ASSERT_TRUE(platform::init_system_runtime());
        device = testing_support::test_device();
        ASSERT_TRUE(device);
    }
    std::shared_ptr<Device> device;
};

// Joins the parts an event passes through: Invoke takes a frame from the pool, and the delivery
// hands its picture to the recorder. Invoke is called directly, so a test decides when an event
// happens.
class CaptureEvents : public OnTheDevice {
  protected:
    // Builds a frame that fails at the chosen step. DxgiAccess swaps in a surface without the
    // interface, Texture puts the failure in the surface, and ContentSize and Surface act in the
    // frame. The texture is 64 by 32 whatever the content size, so a test can make the two differ.
    ComPtr<winrt::IDirect3D11CaptureFrame> frame(DXGI_FORMAT format, winrt::SizeInt32 content,
                                                 Failing failing = Failing::Nothing,
                                                 HRESULT failure = S_OK) {
        ComPtr<winrt::IDirect3DSurface> surface;
        if (failing == Failing::DxgiAccess) {
            surface = make_agile<OpaqueSurface>();
        } else {
            surface =
                make_agile<FakeSurface>(testing_support::make_texture(
                                            *device, {format, 64, 32, D3D11_BIND_SHADER_RESOURCE}),
                                        failing == Failing::Texture ? failure : S_OK);
        }
        return make_agile<FakeFrame>(state, std::move(surface), content, failing, failure);
    }

    std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
    ComPtr<FakePool> pool = make_agile<FakePool>(state);
    // Declared before the delivery and the handler, and so destroyed after them, because the
    // delivery's callbacks point to it.
    Recorder recorder;
    std::shared_ptr<Delivery> delivery = std::make_shared<Delivery>(recorder.handlers());
    ComPtr<FrameArrivedHandler> handler = make_agile<FrameArrivedHandler>(delivery);
};

TEST_F(CaptureEvents, DeliverEachFrameAsAPictureWithItsContentSize) {
    const struct {
        DXGI_FORMAT format;
        TextureFormat picture;
    } cases[] = {
        {DXGI_FORMAT_B8G8R8A8_UNORM, TextureFormat::Bgra8},
        {DXGI_FORMAT_R16G16B16A16_FLOAT, TextureFormat::Rgba16f},
    };
    for (const auto& c : cases) {
        // A content size other than the buffers' goes on as it is: the core decides on it.
        pool->add(frame(c.format, {64, 31}));
        EXPECT_EQ(handler->Invoke(pool.get(), nullptr), S_OK);
    }
    // Fatal, because the loop below indexes the frames by case and would read past the end if one
    // were missing.
    ASSERT_EQ(recorder.frames.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Delivered& d = recorder.frames[i];
        EXPECT_EQ(d.picture->format, cases[i].picture);
        EXPECT_EQ(d.picture->width, 64u);
        EXPECT_EQ(d.picture->height, 32u);
        EXPECT_EQ(d.content_width, 64);
        EXPECT_EQ(d.content_height, 31);
    }
}

// Each picture holds its frame, and so a buffer of the pool, until its last reference goes.
TEST_F(CaptureEvents, APictureGivesItsBufferBackWithItsLastReference) {
    pool->add(frame(DXGI_FORMAT_B8G8R8A8_UNORM, {64, 32}));
    ASSERT_EQ(handler->Invoke(pool.get(), nullptr), S_OK);
    ASSERT_EQ(recorder.frames.size(), 1u);
    std::shared_ptr<Texture> held = recorder.frames[0].picture;
    // The pool gave up its reference when the frame was taken, so from here the held picture alone
    // keeps the frame alive.
    recorder.frames.clear();
    EXPECT_EQ(state->frames_closed, 0);
    EXPECT_EQ(state->frames_alive, 1);
    held.reset();
    EXPECT_EQ(state->frames_closed, 1);
    EXPECT_EQ(state->frames_alive, 0);
}

TEST_F(CaptureEvents, FailuresGoBackToTheEventSourceAndDeliverNothing) {
    constexpr HRESULT CLOSED = static_cast<HRESULT>(0x80000013);  // RO_E_CLOSED
    // The expected code is the injected one except for DxgiAccess, where nothing is injected:
    // E_NOINTERFACE comes from asking the opaque surface for an interface it lacks.
    const struct {
        Failing failing;
        HRESULT failure;
        HRESULT expected;
    } cases[] = {
        {Failing::NextFrame, CLOSED, CLOSED},
        {Failing::ContentSize, E_UNEXPECTED, E_UNEXPECTED},
        {Failing::Surface, E_OUTOFMEMORY, E_OUTOFMEMORY},
        {Failing::DxgiAccess, S_OK, E_NOINTERFACE},
        {Failing::Texture, DXGI_ERROR_DEVICE_REMOVED, DXGI_ERROR_DEVICE_REMOVED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.failing));
        if (c.failing == Failing::NextFrame) {
            // No frame is added here, as the pool fails before it takes one out. A queued frame
            // would keep frames_alive at 1 and be handed out in the next case.
            pool->fail_next(c.failure);
        } else {
            // Clears the failure left by the NextFrame case, which would otherwise hide the one
            // under test.
            pool->fail_next(S_OK);
            pool->add(frame(DXGI_FORMAT_B8G8R8A8_UNORM, {64, 32}, c.failing, c.failure));
        }
        EXPECT_EQ(handler->Invoke(pool.get(), nullptr), c.expected);
        EXPECT_TRUE(recorder.frames.empty());
        // The frame taken is let go at once, so the pool can use its buffer again.
        EXPECT_EQ(state->frames_alive, 0);
    }
}

TEST_F(CaptureEvents, NoSenderNoFrameOrNoDeliveryDeliversNothing) {
    EXPECT_EQ(handler->Invoke(nullptr, nullptr), S_OK);
    EXPECT_EQ(handler->Invoke(pool.get(), nullptr), S_OK);  // the pool has no frame
    // Two events but one attempt: without a sender there is no pool to ask.
    EXPECT_EQ(state->frames_taken, 1);

    // Once delivery ended, a late event takes no frame at all.
    pool->add(frame(DXGI_FORMAT_B8G8R8A8_UNORM, {64, 32}));
    delivery->close();
    EXPECT_EQ(handler->Invoke(pool.get(), nullptr), S_OK);
    // The same once the source let go of its delivery while the system still holds the handler.
    delivery.reset();
    EXPECT_EQ(handler->Invoke(pool.get(), nullptr), S_OK);
    // Still 1 although a frame is waiting in the pool, so neither of the last two events asked for
    // it.
    EXPECT_EQ(state->frames_taken, 1);
    EXPECT_TRUE(recorder.frames.empty());
}

TEST_F(CaptureEvents, CloseWaitsForADeliveryThatIsRunning) {
    std::promise<void> entered, release;
    std::atomic<bool> finished{false};
    // A std::function must be copyable and a std::future is not, so the lambda holds a
    // shared_future. It must run only once, because a second set_value on the promise would throw.
    auto blocking = std::make_shared<Delivery>(platform::CaptureHandlers{
        [&, wait = release.get_future().share()](std::shared_ptr<Texture>, int32_t, int32_t) {
            entered.set_value();
            wait.wait();
            finished = true;
        },
        {}});
    auto blocked_handler = make_agile<FrameArrivedHandler>(blocking);
    pool->add(frame(DXGI_FORMAT_B8G8R8A8_UNORM, {64, 32}));
    std::thread event([&] { EXPECT_EQ(blocked_handler->Invoke(pool.get(), nullptr), S_OK); });
    // Closing may start only once the delivery is inside the callback. If close came first, the
    // event would deliver nothing and finished would stay false.
    entered.get_future().wait();
    std::thread closing([&] {
        blocking->close();
        EXPECT_TRUE(finished) << "close returned while a delivery was still running";
    });
    // Gives a close that does not wait the time to return early and be noticed. A close that waits
    // passes however the threads are scheduled, so the delay can't make the test fail by itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release.set_value();
    closing.join();
    event.join();
}

TEST_F(CaptureEvents, ClosedIsReportedOnceAndNeverAfterClose) {
    auto closed_handler = make_agile<CaptureClosedHandler>(delivery);
    EXPECT_EQ(closed_handler->Invoke(nullptr, nullptr), S_OK);
    EXPECT_EQ(closed_handler->Invoke(nullptr, nullptr), S_OK);
    EXPECT_EQ(recorder.closed, 1);

    // A recorder of its own, so the one report counted above can't blur the expected 0.
    Recorder later;
    auto closed_delivery = std::make_shared<Delivery>(later.handlers());
    auto late_handler = make_agile<CaptureClosedHandler>(closed_delivery);
    closed_delivery->close();
    EXPECT_EQ(late_handler->Invoke(nullptr, nullptr), S_OK);
    closed_delivery.reset();
    EXPECT_EQ(late_handler->Invoke(nullptr, nullptr), S_OK);
    EXPECT_EQ(later.closed, 0);
}

TEST_F(CaptureEvents, AreAgileDelegatesOfTheirEvents) {
    testing_support::expect_agile(handler.get(), {__uuidof(winrt::IFramePoolEventHandler)},
                                  __uuidof(winrt::ICaptureItemEventHandler));
    auto closed_handler = make_agile<CaptureClosedHandler>(delivery);
    testing_support::expect_agile(closed_handler.get(), {__uuidof(winrt::ICaptureItemEventHandler)},
                                  __uuidof(winrt::IFramePoolEventHandler));
}

// ---- The capture itself.

class WindowsCapture : public OnTheDevice {};

// The class of the capture item is the first thing the start needs; Wine stops it there, before
// the device is wrapped for the runtime (which Wine cannot do).
TEST_F(WindowsCapture, UnderWineTheStartFailsAtTheCaptureItem) {
    if (!running_under_wine()) GTEST_SKIP() << "shows Wine's failure; a Windows machine has none";
    const std::string expected =
        "cannot get the activation factory of Windows.Graphics.Capture.GraphicsCaptureItem: "
        "error 0x80040154";
    auto source = open_monitor_capture(*device, primary_monitor());
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error().chain(), expected);
    // The session is expected to pass on the same chain as the source below it, with no text of
    // its own added.
    auto session = video::CaptureSession::start(*device, primary_monitor(), video::Cursor::Captured,
                                                60, video::CaptureFormat::Sdr);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().chain(), expected);
}

// Asks at least once, then every 10 ms for about 5 seconds. A condition that needs a lock takes it
// inside done, so the lock is free during the sleep and the handlers can get in.
bool wait_for(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST_F(WindowsCapture, CapturesThePrimaryMonitorInEitherFormat) {
    if (running_under_wine()) GTEST_SKIP() << NEEDS_WINDOWS;
    for (const bool hdr : {false, true}) {
        SCOPED_TRACE(hdr);
        auto source = open_monitor_capture(*device, primary_monitor());
        ASSERT_TRUE(source) << source.error().chain();
        const int32_t width = (*source)->width(), height = (*source)->height();
        EXPECT_GT(width, 0);
        EXPECT_GT(height, 0);
        // Destroyed before the source, which is declared earlier, so the close below must have
        // ended the calls into it by then.
        Recorder recorder;
        CaptureSettings settings;
        settings.hdr = hdr;
        settings.cursor = true;
        settings.min_update_ticks = video::min_update_interval_ticks(60);
        ASSERT_TRUE((*source)->start(settings, recorder.handlers()));
        // The desktop may be still, and the system sends a frame only when it changes; the
        // first one always comes.
        EXPECT_TRUE(wait_for([&] {
            std::lock_guard lock(recorder.mutex);
            return !recorder.frames.empty();
        }));
        (*source)->close();
        // Taken only after the close. A handler blocked on this mutex could not finish, and a
        // close that waits for it would never return.
        std::lock_guard lock(recorder.mutex);
        ASSERT_FALSE(recorder.frames.empty());
        const Delivered& first = recorder.frames.front();
        EXPECT_EQ(first.picture->format, hdr ? TextureFormat::Rgba16f : TextureFormat::Bgra8);
        EXPECT_EQ(first.picture->width, static_cast<uint32_t>(width));
        EXPECT_EQ(first.picture->height, static_cast<uint32_t>(height));
        EXPECT_EQ(first.content_width, width);
        EXPECT_EQ(first.content_height, height);
        // The closed handler tells of the captured item going away; the source's own close must
        // not be reported through it.
        EXPECT_EQ(recorder.closed, 0);
        // A picture held past the close stays usable.
        D3D11_TEXTURE2D_DESC desc{};
        first.picture->texture->GetDesc(&desc);
        EXPECT_EQ(desc.Width, static_cast<UINT>(width));
    }
}

// Each session is destroyed at the end of its round, so the next start follows a full stop on the
// same device. Waiting for a frame makes sure that the capture really ran in each round.
TEST_F(WindowsCapture, SessionsStartAndStopRepeatedly) {
    if (running_under_wine()) GTEST_SKIP() << NEEDS_WINDOWS;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto session = video::CaptureSession::start(
            *device, primary_monitor(), video::Cursor::Hidden, 30, video::CaptureFormat::Sdr);
        ASSERT_TRUE(session) << session.error().chain();
        EXPECT_TRUE(wait_for([&] { return session->latest_frame() != nullptr; }));
        EXPECT_FALSE(session->resized());
        EXPECT_FALSE(session->closed());
    }
}

}  // namespace
}  // namespace brenvik::platform::windows
