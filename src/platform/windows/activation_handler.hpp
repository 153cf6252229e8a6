#pragma once
// The completion handler of one process-loopback activation.

#include <windows.h>
// After windows.h, which these need.
#include <inspectable.h>
#include <mmdeviceapi.h>
#include <objidl.h>

#include <atomic>
#include <mutex>

#include "base/channel.hpp"
#include "platform/windows/com.hpp"

namespace brenvik::platform::windows {

// The completion handler of one process-loopback activation. The audio stack calls it on a
// thread of its own, so it is agile and touches nothing but the channel. COM interfaces have no
// virtual destructor: the object deletes itself in Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class ActivationHandler final : public IInspectable,
                                public IActivateAudioInterfaceCompletionHandler {
  public:
    // The reference count starts at 1, the creator's.
    explicit ActivationHandler(Sender<bool> completed) : completed_(std::move(completed)) {}
    ActivationHandler(const ActivationHandler&) = delete;
    ActivationHandler& operator=(const ActivationHandler&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IInspectable) ||
            iid == __uuidof(IAgileObject)) {
            *out = identity();
        } else if (iid == __uuidof(IActivateAudioInterfaceCompletionHandler)) {
            *out = static_cast<IActivateAudioInterfaceCompletionHandler*>(this);
        } else if (iid == __uuidof(IMarshal)) {
            return marshal(out);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }

    ULONG STDMETHODCALLTYPE AddRef() override {
        return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {
        if (!count || !iids) return E_POINTER;
        *count = 0;
        *iids = nullptr;
        return S_OK;
    }

    // A null HSTRING is the empty string.
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
        if (!name) return E_POINTER;
        *name = nullptr;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
        if (!level) return E_POINTER;
        *level = BaseTrust;
        return S_OK;
    }

    // Only the arrival matters; the waiting set-up reads the result from the operation it holds.
    // A send after the set-up gave up fails, which is fine.
    HRESULT STDMETHODCALLTYPE
    ActivateCompleted(IActivateAudioInterfaceAsyncOperation*) noexcept override {
        (void)completed_.send(true);
        return S_OK;
    }

  private:
    ~ActivationHandler() = default;

    IUnknown* identity() { return static_cast<IInspectable*>(this); }

    // The free-threaded marshaler, made on the first request, aggregated with this object.
    HRESULT marshal(void** out) {
        std::lock_guard lock(marshaler_mutex_);
        if (!marshaler_) {
            const HRESULT hr = CoCreateFreeThreadedMarshaler(identity(), marshaler_.put());
            if (FAILED(hr)) return hr;
            if (!marshaler_) return E_NOINTERFACE;
        }
        return marshaler_->QueryInterface(__uuidof(IMarshal), out);
    }

    std::atomic<ULONG> refs_{1};
    Sender<bool> completed_;
    std::mutex marshaler_mutex_;
    ComPtr<IUnknown> marshaler_;
};
#pragma GCC diagnostic pop

}  // namespace brenvik::platform::windows
