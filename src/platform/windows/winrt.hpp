#pragma once
// The Windows Runtime as the backend uses it: owned HSTRINGs and the activation of runtime
// classes, with failures as the program's errors. The calling thread must have initialised the
// Windows Runtime (the program's entry does, for the multithreaded apartment).

#include <windows.h>
// After windows.h, which these need.
#include <activation.h>
#include <hstring.h>
#include <inspectable.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "platform/windows/com.hpp"

namespace brenvik::platform::windows {

// An owned HSTRING. The null handle is the empty string, as the Windows Runtime has it.
class HString {
  public:
    HString() = default;
    HString(HString&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    HString& operator=(HString&& other) noexcept {
        std::swap(h_, other.h_);
        return *this;
    }
    HString(const HString&) = delete;
    HString& operator=(const HString&) = delete;
    ~HString() { reset(); }

    static Result<HString> make(std::wstring_view text);
    // Invalid UTF-8 becomes U+FFFD.
    static Result<HString> from_utf8(std::string_view text);

    HSTRING get() const { return h_; }
    std::wstring_view view() const;

  private:
    void reset();

    HSTRING h_ = nullptr;
};

// The activation factory of a runtime class, asked for the interface `iid`: the statics of the
// class, or one of its interop interfaces. `out` holds it on success.
Result<void> get_activation_factory(std::string_view class_name, REFIID iid, void** out);

template <class T>
Result<ComPtr<T>> activation_factory(std::string_view class_name) {
    ComPtr<T> factory;
    BRENVIK_TRY(get_activation_factory(class_name, __uuidof(T), as_void(factory.put())));
    return factory;
}

// A new instance made by the class's default constructor, as its interface `T`.
Result<ComPtr<IInspectable>> activate_instance(std::string_view class_name);

template <class T>
Result<ComPtr<T>> activate_instance(std::string_view class_name) {
    auto instance = BRENVIK_TRY(activate_instance(class_name));
    return com_query<T>(fmt::format("{} has no interface of the kind needed", class_name),
                        instance.get());
}

}  // namespace brenvik::platform::windows
