#pragma once
// The program's own COM objects that the system calls on threads of its own: callbacks and event
// handlers. They are agile (IAgileObject, and IMarshal through the free-threaded marshaler), so
// no apartment ever gets a proxy of them.

#include <windows.h>
// After windows.h, which these need.
#include <inspectable.h>
#include <objidl.h>

#include <atomic>
#include <mutex>
#include <type_traits>
#include <utility>

#include "platform/windows/com.hpp"

namespace brenvik::platform::windows {

// Implements IUnknown for `Derived`, which implements the methods of `Interfaces`; the first of
// them is the object's identity, and answers IInspectable too when it is a runtime interface. The
// reference count starts at 1, the creator's, and the last Release deletes the object: COM
// interfaces have no virtual destructor, so `Derived` befriends this class and keeps its destructor
// private.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Derived, class First, class... Rest>
class AgileObject : public First, public Rest... {
  public:
    AgileObject() = default;
    AgileObject(const AgileObject&) = delete;
    AgileObject& operator=(const AgileObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IAgileObject) ||
            (std::is_base_of_v<IInspectable, First> && iid == __uuidof(IInspectable))) {
            *out = identity();
        } else if (!(offer<First>(iid, out) || (offer<Rest>(iid, out) || ...))) {
            if (iid == __uuidof(IMarshal)) return marshal(out);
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
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }

  protected:
    ~AgileObject() = default;

  private:
    IUnknown* identity() { return static_cast<First*>(this); }

    template <class Interface>
    bool offer(REFIID iid, void** out) {
        if (iid != __uuidof(Interface)) return false;
        *out = static_cast<Interface*>(this);
        return true;
    }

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
    std::mutex marshaler_mutex_;
    ComPtr<IUnknown> marshaler_;
};
// The same for objects whose interfaces are Windows Runtime ones: the runtime's own questions get
// the answers of an object without a class name of its own.
template <class Derived, class First, class... Rest>
class AgileInspectable : public AgileObject<Derived, First, Rest...> {
  public:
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

  protected:
    ~AgileInspectable() = default;
};
#pragma GCC diagnostic pop

// Makes a new object; the pointer holds the creator's reference.
template <class T, class... Args>
ComPtr<T> make_agile(Args&&... args) {
    return ComPtr<T>(new T(std::forward<Args>(args)...));
}

}  // namespace brenvik::platform::windows
