// The X keysym that each key of a hotkey stands for.

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include "platform/linux/hotkeys_x11.hpp"

namespace brenvik::platform {

// Tries the runs of letters, digits, function keys and keypad digits by arithmetic, then the
// remaining keys one by one. A result of 0 means that the key has no keysym here, so callers must
// check for it before looking up a keycode.
uint32_t key_code_keysym(KeyCode key) {
    const auto k = static_cast<int>(key);
    // Both ends are included. The offsets hold only while the enumerators of each run stay
    // consecutive and in keysym order; a key inserted inside a run would shift all those after it.
    const auto in = [&](KeyCode first, KeyCode last) {
        return k >= static_cast<int>(first) && k <= static_cast<int>(last);
    };
    const auto from = [&](KeyCode first) { return k - static_cast<int>(first); };
    // Lower-case letters: the keysym a key gives without Shift, which every keymap has.
    if (in(KeyCode::KeyA, KeyCode::KeyZ)) return XK_a + from(KeyCode::KeyA);
    // The keysyms of the digits are consecutive, so Digit7 gives XK_0 + 7, which is XK_7.
    if (in(KeyCode::Digit0, KeyCode::Digit9)) return XK_0 + from(KeyCode::Digit0);
    // XK_F1 to XK_F24 are consecutive too: F12 gives XK_F1 + 11.
    if (in(KeyCode::F1, KeyCode::F24)) return XK_F1 + from(KeyCode::F1);
    // Keypad digits have keysyms of their own, apart from the top row, so a hotkey on Numpad1 is
    // distinct from one on Digit1. Keymaps usually give these with Num Lock on, and navigation
    // keysyms such as XK_KP_End without it.
    if (in(KeyCode::Numpad0, KeyCode::Numpad9)) return XK_KP_0 + from(KeyCode::Numpad0);
    switch (key) {
        // The punctuation cases use the symbol that a US layout gives without Shift. On another
        // layout that symbol may sit on a different key or need a modifier.
        case KeyCode::Backquote:
            return XK_grave;
        case KeyCode::Backslash:
            return XK_backslash;
        case KeyCode::BracketLeft:
            return XK_bracketleft;
        case KeyCode::BracketRight:
            return XK_bracketright;
        case KeyCode::Comma:
            return XK_comma;
        case KeyCode::Equal:
            return XK_equal;
        case KeyCode::Minus:
            return XK_minus;
        case KeyCode::Period:
            return XK_period;
        case KeyCode::Quote:
            return XK_apostrophe;
        case KeyCode::Semicolon:
            return XK_semicolon;
        case KeyCode::Slash:
            return XK_slash;
        case KeyCode::Backspace:
            return XK_BackSpace;
        case KeyCode::CapsLock:
            return XK_Caps_Lock;
        // The main Enter key is XK_Return in X; the keypad's has the separate XK_KP_Enter below.
        case KeyCode::Enter:
            return XK_Return;
        case KeyCode::Space:
            return XK_space;
        case KeyCode::Tab:
            return XK_Tab;
        case KeyCode::Delete:
            return XK_Delete;
        case KeyCode::End:
            return XK_End;
        case KeyCode::Home:
            return XK_Home;
        case KeyCode::Insert:
            return XK_Insert;
        // Next and Prior are X's names for Page Down and Page Up.
        case KeyCode::PageDown:
            return XK_Next;
        case KeyCode::PageUp:
            return XK_Prior;
        case KeyCode::PrintScreen:
            return XK_Print;
        case KeyCode::ScrollLock:
            return XK_Scroll_Lock;
        case KeyCode::Pause:
            return XK_Pause;
        case KeyCode::Escape:
            return XK_Escape;
        case KeyCode::ArrowUp:
            return XK_Up;
        case KeyCode::ArrowDown:
            return XK_Down;
        case KeyCode::ArrowLeft:
            return XK_Left;
        case KeyCode::ArrowRight:
            return XK_Right;
        case KeyCode::NumLock:
            return XK_Num_Lock;
        case KeyCode::NumpadAdd:
            return XK_KP_Add;
        // Like the keypad digits, this is normally the keysym with Num Lock on; without it the key
        // usually gives XK_KP_Delete.
        case KeyCode::NumpadDecimal:
            return XK_KP_Decimal;
        case KeyCode::NumpadDivide:
            return XK_KP_Divide;
        case KeyCode::NumpadEnter:
            return XK_KP_Enter;
        case KeyCode::NumpadEqual:
            return XK_KP_Equal;
        case KeyCode::NumpadMultiply:
            return XK_KP_Multiply;
        case KeyCode::NumpadSubtract:
            return XK_KP_Subtract;
        case KeyCode::AudioVolumeDown:
            return XF86XK_AudioLowerVolume;
        case KeyCode::AudioVolumeUp:
            return XF86XK_AudioRaiseVolume;
        case KeyCode::AudioVolumeMute:
            return XF86XK_AudioMute;
        // X has one play key, which is the play/pause key of most keyboards.
        case KeyCode::MediaPlay:
            return XF86XK_AudioPlay;
        // Shares its keysym with MediaPlay, so hotkeys that differ only in these two keys cannot
        // be told apart by keysym.
        case KeyCode::MediaPlayPause:
            return XF86XK_AudioPlay;
        case KeyCode::MediaPause:
            return XF86XK_AudioPause;
        case KeyCode::MediaStop:
            return XF86XK_AudioStop;
        case KeyCode::MediaTrackNext:
            return XF86XK_AudioNext;
        case KeyCode::MediaTrackPrevious:
            return XF86XK_AudioPrev;
        default:
            // 0 is X's NoSymbol, so it cannot be mistaken for a real key.
            return 0;
    }
}

}  // namespace brenvik::platform
