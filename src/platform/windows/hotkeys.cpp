// Global hotkeys with RegisterHotKey on a message-only window. Windows reports presses only, so
// a thread of the service watches each pressed key until it is released. Until then a press of
// the same hotkey is a repeat: MOD_NOREPEAT stops those, but not on every system (Wine repeats).

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "base/thread.hpp"
#include "platform/hotkeys_backend.hpp"
#include "platform/windows/error_text.hpp"
#include "platform/windows/message_window.hpp"

namespace brenvik::platform {

namespace {

using windows::MessageWindow;

UINT virtual_key(KeyCode key) {
    const auto in = [key](KeyCode first, KeyCode last) { return key >= first && key <= last; };
    const auto after = [key](KeyCode first) {
        return static_cast<UINT>(key) - static_cast<UINT>(first);
    };
    if (in(KeyCode::KeyA, KeyCode::KeyZ)) return 'A' + after(KeyCode::KeyA);
    if (in(KeyCode::Digit0, KeyCode::Digit9)) return '0' + after(KeyCode::Digit0);
    if (in(KeyCode::F1, KeyCode::F24)) return VK_F1 + after(KeyCode::F1);
    if (in(KeyCode::Numpad0, KeyCode::Numpad9)) return VK_NUMPAD0 + after(KeyCode::Numpad0);
    // clang-format off
    switch (key) {
        case KeyCode::Backquote: return VK_OEM_3;
        case KeyCode::Backslash: return VK_OEM_5;
        case KeyCode::BracketLeft: return VK_OEM_4;
        case KeyCode::BracketRight: return VK_OEM_6;
        case KeyCode::Comma: return VK_OEM_COMMA;
        case KeyCode::Equal: return VK_OEM_PLUS;
        case KeyCode::Minus: return VK_OEM_MINUS;
        case KeyCode::Period: return VK_OEM_PERIOD;
        case KeyCode::Quote: return VK_OEM_7;
        case KeyCode::Semicolon: return VK_OEM_1;
        case KeyCode::Slash: return VK_OEM_2;
        case KeyCode::Backspace: return VK_BACK;
        case KeyCode::CapsLock: return VK_CAPITAL;
        case KeyCode::Enter: return VK_RETURN;
        case KeyCode::Space: return VK_SPACE;
        case KeyCode::Tab: return VK_TAB;
        case KeyCode::Delete: return VK_DELETE;
        case KeyCode::End: return VK_END;
        case KeyCode::Home: return VK_HOME;
        case KeyCode::Insert: return VK_INSERT;
        case KeyCode::PageDown: return VK_NEXT;
        case KeyCode::PageUp: return VK_PRIOR;
        case KeyCode::PrintScreen: return VK_SNAPSHOT;
        case KeyCode::ScrollLock: return VK_SCROLL;
        case KeyCode::Pause: return VK_PAUSE;
        case KeyCode::Escape: return VK_ESCAPE;
        case KeyCode::ArrowUp: return VK_UP;
        case KeyCode::ArrowDown: return VK_DOWN;
        case KeyCode::ArrowLeft: return VK_LEFT;
        case KeyCode::ArrowRight: return VK_RIGHT;
        case KeyCode::NumLock: return VK_NUMLOCK;
        case KeyCode::NumpadAdd: return VK_ADD;
        case KeyCode::NumpadDecimal: return VK_DECIMAL;
        case KeyCode::NumpadDivide: return VK_DIVIDE;
        // Windows tells the two Enter keys apart only by the extended-key flag of the input.
        case KeyCode::NumpadEnter: return VK_RETURN;
        // No key of its own on PC keyboards; the keyboards that have one send this.
        case KeyCode::NumpadEqual: return VK_OEM_NEC_EQUAL;
        case KeyCode::NumpadMultiply: return VK_MULTIPLY;
        case KeyCode::NumpadSubtract: return VK_SUBTRACT;
        case KeyCode::AudioVolumeDown: return VK_VOLUME_DOWN;
        case KeyCode::AudioVolumeUp: return VK_VOLUME_UP;
        case KeyCode::AudioVolumeMute: return VK_VOLUME_MUTE;
        case KeyCode::MediaPlay: return VK_PLAY;
        case KeyCode::MediaPause: return VK_PAUSE;
        case KeyCode::MediaPlayPause: return VK_MEDIA_PLAY_PAUSE;
        case KeyCode::MediaStop: return VK_MEDIA_STOP;
        case KeyCode::MediaTrackNext: return VK_MEDIA_NEXT_TRACK;
        case KeyCode::MediaTrackPrevious: return VK_MEDIA_PREV_TRACK;
        default: return 0;  // the ranges above
    }
    // clang-format on
}

UINT modifier_flags(uint32_t modifiers) {
    UINT flags = MOD_NOREPEAT;
    if (modifiers & HOTKEY_ALT) flags |= MOD_ALT;
    if (modifiers & HOTKEY_CONTROL) flags |= MOD_CONTROL;
    if (modifiers & HOTKEY_SHIFT) flags |= MOD_SHIFT;
    if (modifiers & HOTKEY_SUPER) flags |= MOD_WIN;
    return flags;
}

// Reports the release of each pressed hotkey's main key from a thread of its own. Windows has
// no event for it, so the thread polls the key's state while a key is held, and sleeps otherwise.
class ReleaseWatch {
  public:
    ReleaseWatch() : thread_("hotkey-release", [this] { run(); }) {}
    ~ReleaseWatch() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    // On the thread of the service's window, the only one that adds; the watch only removes.
    bool holds(uint32_t id) {
        std::lock_guard lock(mutex_);
        return held_.contains(id);
    }

    void watch(uint32_t id, UINT key) {
        {
            std::lock_guard lock(mutex_);
            held_.emplace(id, key);
        }
        wake_.notify_one();
    }

  private:
    static constexpr auto POLL_INTERVAL = std::chrono::milliseconds(15);

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || !held_.empty(); });
            if (stop_) return;
            std::vector<uint32_t> released;
            for (auto it = held_.begin(); it != held_.end();) {
                if (GetAsyncKeyState(static_cast<int>(it->second)) & 0x8000) {
                    ++it;
                } else {
                    released.push_back(it->first);
                    it = held_.erase(it);
                }
            }
            lock.unlock();
            for (uint32_t id : released) deliver_hotkey_event({id, HotkeyState::Released});
            lock.lock();
            if (!held_.empty()) wake_.wait_for(lock, POLL_INTERVAL, [&] { return stop_; });
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<uint32_t, UINT> held_;  // hotkey id to key; guarded by mutex_
    bool stop_ = false;              // guarded by mutex_
    Thread thread_;                  // last: starts once the rest exists
};

class WindowsHotkeyService final : public HotkeyService {
  public:
    ~WindowsHotkeyService() override {
        if (!window_) return;
        for (uint32_t id : registered_) UnregisterHotKey(window_->handle(), static_cast<int>(id));
    }

    Result<void> start() {
        window_ = BRENVIK_TRY(MessageWindow::create(
            MessageWindow::Kind::MessageOnly, L"brenvik hotkeys",
            [this](UINT message, WPARAM wparam, LPARAM lparam) -> std::optional<LRESULT> {
                if (message != WM_HOTKEY) return std::nullopt;
                on_hotkey(static_cast<uint32_t>(wparam), HIWORD(lparam));
                return 0;
            }));
        return {};
    }

    Result<void> register_hotkey(const Hotkey& hotkey) override {
        const UINT key = virtual_key(hotkey.key);
        if (!RegisterHotKey(window_->handle(), static_cast<int>(hotkey.id),
                            modifier_flags(hotkey.modifiers), key)) {
            const DWORD code = GetLastError();
            if (code == ERROR_HOTKEY_ALREADY_REGISTERED)
                return make_error("HotKey already registered: {}", describe_hotkey(hotkey));
            return make_error("{}", windows::error_text(code));
        }
        registered_.insert(hotkey.id);
        return {};
    }

    Result<void> unregister_hotkey(uint32_t id) override {
        if (!UnregisterHotKey(window_->handle(), static_cast<int>(id)))
            return make_error("{}", windows::error_text(GetLastError()));
        registered_.erase(id);
        return {};
    }

  private:
    void on_hotkey(uint32_t id, UINT key) {
        if (releases_.holds(id)) return;
        // The press goes out before the watch can report the release.
        deliver_hotkey_event({id, HotkeyState::Pressed});
        releases_.watch(id, key);
    }

    std::unique_ptr<MessageWindow> window_;
    std::set<uint32_t> registered_;
    ReleaseWatch releases_;
};

}  // namespace

Result<std::unique_ptr<HotkeyService>> HotkeyService::create(MessageLoop&) {
    auto service = std::make_unique<WindowsHotkeyService>();
    BRENVIK_TRY(service->start());
    return service;
}

}  // namespace brenvik::platform
