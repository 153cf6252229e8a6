/*
 * Owns Windows Runtime strings and turns class names into factories or new instances. A name
 * arrives as UTF-8, is widened into an HString and lent to the activation call, so the string has
 * to live until that call returns. Errors carry the class name.
 */
#include "platform/windows/winrt.hpp"

#include <roapi.h>
#include <winstring.h>

#include <limits>

#include <fmt/format.h>

#include "platform/windows/wide.hpp"

namespace brenvik::platform::windows {

Result<HString> HString::make(std::wstring_view text) {
    if (text.size() > std::numeric_limits<UINT32>::max())
        return make_error("the text is too long for a Windows Runtime string");
    HString s;
    // The text is copied into the new string, so the caller's buffer may go afterwards. Length 0
    // yields the null handle.
    const HRESULT hr = WindowsCreateString(text.data(), static_cast<UINT32>(text.size()), &s.h_);
    if (FAILED(hr)) return std::unexpected(com_error("cannot make a Windows Runtime string", hr));
    return s;
}

Result<HString> HString::from_utf8(std::string_view text) {
    return make(widen(text));
}

void HString::reset() {
    // The handle is nulled as it is deleted, so a second reset does nothing.
    if (h_) WindowsDeleteString(std::exchange(h_, nullptr));
}

// The view borrows the string's buffer and is valid only while this HString keeps its handle.
std::wstring_view HString::view() const {
    UINT32 length = 0;
    const wchar_t* text = WindowsGetStringRawBuffer(h_, &length);
    if (!text) return {};
    return {text, length};
}

Result<void> get_activation_factory(std::string_view class_name, REFIID iid, void** out) {
    *out = nullptr;
    const std::string what = fmt::format("cannot get the activation factory of {}", class_name);
    const HString name = BRENVIK_TRY(with_context(HString::from_utf8(class_name), what));
    const HRESULT hr = RoGetActivationFactory(name.get(), iid, out);
    if (FAILED(hr)) return std::unexpected(com_error(what, hr));
    // Success without an interface is made an error, so that callers can use `out` unchecked after
    // success.
    if (!*out) return make_error("{}: no interface was returned", what);
    return {};
}

Result<ComPtr<IInspectable>> activate_instance(std::string_view class_name) {
    const std::string what = fmt::format("cannot create a {}", class_name);
    const HString name = BRENVIK_TRY(with_context(HString::from_utf8(class_name), what));
    return com_get<IInspectable>(
        what, [&](IInspectable** out) { return RoActivateInstance(name.get(), out); });
}

}  // namespace brenvik::platform::windows
