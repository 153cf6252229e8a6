#include "platform/question.hpp"

#include <windows.h>

#include "platform/windows/wide.hpp"

namespace brenvik::platform {

bool ask_yes_no(const std::string& caption, const std::string& text) {
    // No owner window: the box comes to the front itself, and No is the default button.
    const UINT flags = MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2 | MB_SETFOREGROUND | MB_TOPMOST;
    return MessageBoxW(nullptr, windows::widen(text).c_str(), windows::widen(caption).c_str(),
                       flags) == IDYES;
}

}  // namespace brenvik::platform
