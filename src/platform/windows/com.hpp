#pragma once
// An owning COM interface pointer, and COM failures as the program's errors.

#include <windows.h>
// After windows.h, which it needs.
#include <unknwn.h>

#include <string_view>
#include <type_traits>
#include <utility>

#include "base/error.hpp"

namespace brenvik::platform::windows {

template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    // Takes over a reference the caller already holds.
    explicit ComPtr(T* p) : p_(p) {}
    ComPtr(const ComPtr& other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    // An object as one of the interfaces it derives from.
    template <class U>
    requires std::is_convertible_v<U*, T*> ComPtr(const ComPtr<U>& other) : p_(other.get()) {
        if (p_) p_->AddRef();
    }
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ComPtr() { reset(); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // For an out parameter: drops what is held and hands out the slot.
    T** put() {
        reset();
        return &p_;
    }

    void reset() {
        if (p_) std::exchange(p_, nullptr)->Release();
    }

  private:
    T* p_ = nullptr;
};

// "{what}: {system message} (0x{hr})"; the message is left out when the system has none.
Error com_error(std::string_view what, HRESULT hr);

// The interface a call hands out through its `T**` parameter; an error when the call fails or
// succeeds without handing one out.
template <class T, class Call>
Result<ComPtr<T>> com_get(std::string_view what, Call&& call) {
    ComPtr<T> out;
    const HRESULT hr = call(out.put());
    if (FAILED(hr)) return std::unexpected(com_error(what, hr));
    if (!out) return make_error("{}: no interface was returned", what);
    return out;
}

template <class T>
void** as_void(T** slot) {
    return reinterpret_cast<void**>(slot);
}

// Another interface of the same object, as `com_get` reports it.
template <class T, class U>
Result<ComPtr<T>> com_query(std::string_view what, U* object) {
    return com_get<T>(what,
                      [&](T** out) { return object->QueryInterface(__uuidof(T), as_void(out)); });
}

}  // namespace brenvik::platform::windows
