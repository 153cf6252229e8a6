#pragma once
// A hidden window of the calling thread whose messages go to one handler. The shell's services
// each own one; the message loop of their thread dispatches to it.

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>

#include "base/error.hpp"

namespace brenvik::platform::windows {

// The class name of every MessageWindow, for finding one from outside.
inline constexpr const wchar_t* MESSAGE_WINDOW_CLASS = L"brenvik.MessageWindow";

class MessageWindow {
  public:
    // A message-only window receives only what is sent or posted to it; a top-level one, never
    // shown, also receives the shell's broadcasts such as "TaskbarCreated".
    enum class Kind { MessageOnly, TopLevel };
    // The handler's result is the message's; nullopt hands the message to DefWindowProcW.
    using Handler = std::function<std::optional<LRESULT>(UINT message, WPARAM, LPARAM)>;

    static Result<std::unique_ptr<MessageWindow>> create(Kind kind, const wchar_t* title,
                                                         Handler handler);
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    HWND handle() const { return hwnd_; }

  private:
    explicit MessageWindow(Handler handler) : handler_(std::move(handler)) {}
    static Result<void> register_class();
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

    Handler handler_;
    HWND hwnd_ = nullptr;
};

}  // namespace brenvik::platform::windows
