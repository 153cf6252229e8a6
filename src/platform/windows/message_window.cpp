/*
 * Turns a window's messages into calls of one handler that belongs to a C++ object. Creation
 * registers the window class, then passes the object's address through CreateWindowExW; the window
 * procedure stores it in the window's user data on WM_NCCREATE and reads it back for the messages
 * that follow. The destructor clears that slot before it destroys the window, so the procedure
 * does not reach an object that is going away. DestroyWindow works only on the thread that created
 * the window, so the object must be destroyed there too.
 */
#include "platform/windows/message_window.hpp"

#include <mutex>

#include "platform/windows/error_text.hpp"

namespace brenvik::platform::windows {

// The first call registers the class and later ones reuse the outcome: a failure stays in the
// static and is reported again, without a second attempt.
Result<void> MessageWindow::register_class() {
    static std::once_flag once;
    static DWORD failure = 0;
    std::call_once(once, [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &MessageWindow::procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = MESSAGE_WINDOW_CLASS;
        if (!RegisterClassExW(&wc)) failure = GetLastError();
    });
    if (failure)
        return make_error("the window class could not be registered: {}", error_text(failure));
    return {};
}

Result<std::unique_ptr<MessageWindow>> MessageWindow::create(Kind kind, const wchar_t* title,
                                                             Handler handler) {
    BRENVIK_TRY(register_class());
    // The object must exist before the window does, because messages arrive while CreateWindowExW
    // is still running. `hwnd_` is set by `procedure` during that call, not here.
    std::unique_ptr<MessageWindow> window(new MessageWindow(std::move(handler)));
    // WS_POPUP without WS_VISIBLE: never shown, and no frame.
    const HWND hwnd = CreateWindowExW(0, MESSAGE_WINDOW_CLASS, title, WS_POPUP, 0, 0, 0, 0,
                                      kind == Kind::MessageOnly ? HWND_MESSAGE : nullptr, nullptr,
                                      GetModuleHandleW(nullptr), window.get());
    if (!hwnd) return make_error("the window could not be created: {}", error_text(GetLastError()));
    return window;
}

MessageWindow::~MessageWindow() {
    if (!hwnd_) return;
    // Messages sent during the destruction find no handler any more.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
}

LRESULT CALLBACK MessageWindow::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* created =
            static_cast<MessageWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        created->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    }
    // Null for a message that comes before WM_NCCREATE or after the destructor has cleared the
    // slot; it then gets the default handling.
    auto* self = reinterpret_cast<MessageWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && self->handler_) {
        // WM_NCCREATE passes through here as well: a handler that answers it with 0 makes the
        // creation fail. An answer of 0 still counts as an answer; only nullopt goes on to the
        // default.
        if (auto result = self->handler_(message, wparam, lparam)) return *result;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace brenvik::platform::windows
