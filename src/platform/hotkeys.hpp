#pragma once
// The global hotkey service: parses a hotkey text, registers system-wide key combinations
// without auto-repeat, unregisters them by id, and reports their presses and releases to one
// process-wide handler.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/message_loop.hpp"

namespace brenvik::platform {

// Modifier flags of a hotkey.
inline constexpr uint32_t HOTKEY_ALT = 0x0001;
inline constexpr uint32_t HOTKEY_CONTROL = 0x0002;
inline constexpr uint32_t HOTKEY_SHIFT = 0x0004;
inline constexpr uint32_t HOTKEY_SUPER = 0x0008;  // the Windows key

// The main keys, named after their W3C UI Events KeyboardEvent code values.
enum class KeyCode : uint8_t {
    // clang-format off
    KeyA, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM, KeyN, KeyO,
    KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
    Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20,
    F21, F22, F23, F24,
    Backquote, Backslash, BracketLeft, BracketRight, Comma, Equal, Minus, Period, Quote,
    Semicolon, Slash,
    Backspace, CapsLock, Enter, Space, Tab, Delete, End, Home, Insert, PageDown, PageUp,
    PrintScreen, ScrollLock, Pause, Escape,
    ArrowUp, ArrowDown, ArrowLeft, ArrowRight,
    NumLock, Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8,
    Numpad9, NumpadAdd, NumpadDecimal, NumpadDivide, NumpadEnter, NumpadEqual, NumpadMultiply,
    NumpadSubtract,
    AudioVolumeDown, AudioVolumeUp, AudioVolumeMute,
    MediaPlay, MediaPause, MediaPlayPause, MediaStop, MediaTrackNext, MediaTrackPrevious,
    // clang-format on
};
inline constexpr size_t KEY_CODE_COUNT = static_cast<size_t>(KeyCode::MediaTrackPrevious) + 1;

// The code value's own name, such as "KeyA" or "F10".
std::string_view key_code_name(KeyCode key);

struct Hotkey {
    uint32_t modifiers = 0;  // HOTKEY_* flags
    KeyCode key = KeyCode::KeyA;
    // Depends only on the modifiers and the key.
    uint32_t id = 0;
};

// The words of a hotkey text, split at "+" and trimmed, upper or lower case alike: modifier
// words, then exactly one key word; one word is a key alone. The Windows key is "super" (the
// configuration's other names for it are mapped before).
Result<Hotkey> parse_hotkey(std::span<const std::string> words);

// "Alt+F10", "Control+Shift+KeyS".
std::string describe_hotkey(const Hotkey& hotkey);

enum class HotkeyState { Pressed, Released };

struct HotkeyEvent {
    uint32_t id = 0;
    HotkeyState state = HotkeyState::Pressed;
};

// Pressed events come on the loop's thread, released events from a thread of the service; the
// handler must be safe to call from both.
using HotkeyEventHandler = std::function<void(const HotkeyEvent&)>;
// Replaces the handler installed before; any thread.
void set_hotkey_event_handler(HotkeyEventHandler handler);

// Lives on the loop's thread and must not outlive the loop.
class HotkeyService {
  public:
    static Result<std::unique_ptr<HotkeyService>> create(MessageLoop& loop);
    virtual ~HotkeyService() = default;

    // Holding the combination down reports one press. Fails with "HotKey already registered: {}"
    // when another program (or this service) holds the combination.
    virtual Result<void> register_hotkey(const Hotkey& hotkey) = 0;
    virtual Result<void> unregister_hotkey(uint32_t id) = 0;

    // True once after the service has connected again to a display that had gone away (its
    // server restarted), and then not until the next return. Never where the hotkeys do not
    // depend on a display connection.
    virtual bool take_display_return() { return false; }
};

}  // namespace brenvik::platform
