// The parts of the hotkey service that every backend shares: the words of a hotkey text, the
// ids and the handler.

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/hotkeys_backend.hpp"

namespace brenvik::platform {

namespace {

// Turns hotkey text that is already split into tokens into a modifier mask, a key code and an id,
// turns a hotkey back into text, and passes hotkey events to one installed handler. Parsing
// upper-cases each token, tries it as a modifier word and then looks it up in a key table built on
// first use; naming a key indexes the same table by enum value, so its order matters. The handler
// is the only state that changes after setup, and a mutex guards its pointer.
struct KeyWords {
    KeyCode key;
    std::string_view name;
    // The first word is `name` in upper case, so text from `describe_hotkey`, split at its plus
    // signs, parses back to the same key.
    std::vector<std::string> words;  // upper case
};

// Builds the entries in the order of the KeyCode values, because `key_code_name` uses the value as
// an index. An entry added, left out or moved without the same change in the enum shifts the names
// of the keys after it, while parsing still returns the right codes.
std::vector<KeyWords> make_key_table() {
    std::vector<KeyWords> t;
    const auto add = [&](KeyCode key, std::string_view name, std::vector<std::string> words) {
        t.push_back({key, name, std::move(words)});
    };
    // Relies on each run (letters, digits, F keys, numpad digits) having consecutive enum values:
    // KeyA plus 2 must be KeyC.
    const auto offset = [](KeyCode first, int i) {
        return static_cast<KeyCode>(static_cast<int>(first) + i);
    };
    // `KeyWords::name` is only a view, so the generated names live in static arrays that outlast
    // the table; views of strings local to this function would dangle once it returned.
    static const std::array<std::string, 26> letters = [] {
        std::array<std::string, 26> a;
        for (int i = 0; i < 26; ++i) a[i] = std::string("Key") + static_cast<char>('A' + i);
        return a;
    }();
    static const std::array<std::string, 10> digits = [] {
        std::array<std::string, 10> a;
        for (int i = 0; i < 10; ++i) a[i] = "Digit" + std::to_string(i);
        return a;
    }();
    static const std::array<std::string, 24> functions = [] {
        std::array<std::string, 24> a;
        // Index 0 holds "F1", so the name is one ahead of the index and the last, index 23, is
        // "F24".
        for (int i = 0; i < 24; ++i) a[i] = "F" + std::to_string(i + 1);
        return a;
    }();
    static const std::array<std::string, 10> numpad = [] {
        std::array<std::string, 10> a;
        for (int i = 0; i < 10; ++i) a[i] = "Numpad" + std::to_string(i);
        return a;
    }();
    for (int i = 0; i < 26; ++i) {
        const std::string c(1, static_cast<char>('A' + i));
        add(offset(KeyCode::KeyA, i), letters[i], {"KEY" + c, c});
    }
    for (int i = 0; i < 10; ++i) {
        const std::string d = std::to_string(i);
        add(offset(KeyCode::Digit0, i), digits[i], {"DIGIT" + d, d});
    }
    for (int i = 0; i < 24; ++i)
        add(offset(KeyCode::F1, i), functions[i], {"F" + std::to_string(i + 1)});
    add(KeyCode::Backquote, "Backquote", {"BACKQUOTE", "`"});
    add(KeyCode::Backslash, "Backslash", {"BACKSLASH", "\\"});
    add(KeyCode::BracketLeft, "BracketLeft", {"BRACKETLEFT", "["});
    add(KeyCode::BracketRight, "BracketRight", {"BRACKETRIGHT", "]"});
    add(KeyCode::Comma, "Comma", {"COMMA", ","});
    add(KeyCode::Equal, "Equal", {"EQUAL", "="});
    add(KeyCode::Minus, "Minus", {"MINUS", "-"});
    add(KeyCode::Period, "Period", {"PERIOD", "."});
    add(KeyCode::Quote, "Quote", {"QUOTE", "'"});
    add(KeyCode::Semicolon, "Semicolon", {"SEMICOLON", ";"});
    add(KeyCode::Slash, "Slash", {"SLASH", "/"});
    add(KeyCode::Backspace, "Backspace", {"BACKSPACE"});
    add(KeyCode::CapsLock, "CapsLock", {"CAPSLOCK"});
    add(KeyCode::Enter, "Enter", {"ENTER"});
    add(KeyCode::Space, "Space", {"SPACE"});
    add(KeyCode::Tab, "Tab", {"TAB"});
    add(KeyCode::Delete, "Delete", {"DELETE"});
    add(KeyCode::End, "End", {"END"});
    add(KeyCode::Home, "Home", {"HOME"});
    add(KeyCode::Insert, "Insert", {"INSERT"});
    add(KeyCode::PageDown, "PageDown", {"PAGEDOWN"});
    add(KeyCode::PageUp, "PageUp", {"PAGEUP"});
    add(KeyCode::PrintScreen, "PrintScreen", {"PRINTSCREEN"});
    add(KeyCode::ScrollLock, "ScrollLock", {"SCROLLLOCK"});
    add(KeyCode::Pause, "Pause", {"PAUSE", "PAUSEBREAK"});
    add(KeyCode::Escape, "Escape", {"ESCAPE", "ESC"});
    add(KeyCode::ArrowUp, "ArrowUp", {"ARROWUP", "UP"});
    add(KeyCode::ArrowDown, "ArrowDown", {"ARROWDOWN", "DOWN"});
    add(KeyCode::ArrowLeft, "ArrowLeft", {"ARROWLEFT", "LEFT"});
    add(KeyCode::ArrowRight, "ArrowRight", {"ARROWRIGHT", "RIGHT"});
    add(KeyCode::NumLock, "NumLock", {"NUMLOCK"});
    // A bare digit already belongs to the Digit entries: "7" gives Digit7, while the keypad key
    // needs "NUM7" or "NUMPAD7".
    for (int i = 0; i < 10; ++i) {
        const std::string d = std::to_string(i);
        add(offset(KeyCode::Numpad0, i), numpad[i], {"NUMPAD" + d, "NUM" + d});
    }
    add(KeyCode::NumpadAdd, "NumpadAdd", {"NUMPADADD", "NUMPADPLUS", "NUMADD", "NUMPLUS"});
    add(KeyCode::NumpadDecimal, "NumpadDecimal", {"NUMPADDECIMAL", "NUMDECIMAL"});
    add(KeyCode::NumpadDivide, "NumpadDivide", {"NUMPADDIVIDE", "NUMDIVIDE"});
    add(KeyCode::NumpadEnter, "NumpadEnter", {"NUMPADENTER", "NUMENTER"});
    add(KeyCode::NumpadEqual, "NumpadEqual", {"NUMPADEQUAL", "NUMEQUAL"});
    add(KeyCode::NumpadMultiply, "NumpadMultiply", {"NUMPADMULTIPLY", "NUMMULTIPLY"});
    add(KeyCode::NumpadSubtract, "NumpadSubtract", {"NUMPADSUBTRACT", "NUMSUBTRACT"});
    add(KeyCode::AudioVolumeDown, "AudioVolumeDown", {"AUDIOVOLUMEDOWN", "VOLUMEDOWN"});
    add(KeyCode::AudioVolumeUp, "AudioVolumeUp", {"AUDIOVOLUMEUP", "VOLUMEUP"});
    add(KeyCode::AudioVolumeMute, "AudioVolumeMute", {"AUDIOVOLUMEMUTE", "VOLUMEMUTE"});
    add(KeyCode::MediaPlay, "MediaPlay", {"MEDIAPLAY"});
    add(KeyCode::MediaPause, "MediaPause", {"MEDIAPAUSE"});
    add(KeyCode::MediaPlayPause, "MediaPlayPause", {"MEDIAPLAYPAUSE"});
    add(KeyCode::MediaStop, "MediaStop", {"MEDIASTOP"});
    add(KeyCode::MediaTrackNext, "MediaTrackNext", {"MEDIATRACKNEXT"});
    add(KeyCode::MediaTrackPrevious, "MediaTrackPrevious",
        {"MEDIATRACKPREVIOUS", "MEDIATRACKPREV"});
    return t;
}

// In the enum's order.
const std::vector<KeyWords>& key_table() {
    // Built once, on the first call; initialisation of a function-local static is thread-safe, and
    // the table is const afterwards, so lookups need no lock.
    static const std::vector<KeyWords> table = make_key_table();
    return table;
}

// Changes only a to z, independent of the locale; other bytes, such as those of UTF-8 text, pass
// through unchanged.
std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Expects text already in upper case. Nothing returned means the word is no modifier, which lets
// `parse_hotkey` try it as a key instead.
std::optional<uint32_t> modifier_word(const std::string& upper) {
    static const std::pair<std::string_view, uint32_t> words[] = {
        {"ALT", HOTKEY_ALT},
        {"OPTION", HOTKEY_ALT},
        {"CTRL", HOTKEY_CONTROL},
        {"CONTROL", HOTKEY_CONTROL},
        {"CMDORCTRL", HOTKEY_CONTROL},
        {"CMDORCONTROL", HOTKEY_CONTROL},
        {"COMMANDORCTRL", HOTKEY_CONTROL},
        {"COMMANDORCONTROL", HOTKEY_CONTROL},
        {"SHIFT", HOTKEY_SHIFT},
        {"SUPER", HOTKEY_SUPER},
        {"CMD", HOTKEY_SUPER},
        {"COMMAND", HOTKEY_SUPER},
    };
    for (const auto& [word, flag] : words)
        if (upper == word) return flag;
    return std::nullopt;
}

Result<KeyCode> key_word(std::string_view token) {
    const std::string upper = ascii_upper(token);
    for (const auto& k : key_table())
        if (std::find(k.words.begin(), k.words.end(), upper) != k.words.end()) return k.key;
    // Quotes the token as it was given, not its upper-case form.
    return make_error("\"{}\" is not a key", token);
}

// The id packs the modifiers above the low 8 bits, which hold the key: modifiers 3 and key value 5
// give 3 * 256 + 5 = 773. Ids stay distinct only while key values are below 256. Equal
// combinations get equal ids, whatever order their modifiers were written in.
Hotkey make_hotkey(uint32_t modifiers, KeyCode key) {
    return {modifiers, key, (modifiers << 8) | static_cast<uint32_t>(key)};
}

std::mutex handler_mutex;
std::shared_ptr<const HotkeyEventHandler> installed_handler;

}  // namespace

std::string_view key_code_name(KeyCode key) {
    return key_table().at(static_cast<size_t>(key)).name;
}

Result<Hotkey> parse_hotkey(std::span<const std::string> tokens) {
    if (tokens.empty()) return make_error("the hotkey names no key");
    // A lone token must be a key, so "Ctrl" alone fails as not being a key, whereas "Ctrl",
    // "Shift" gets through the loop and fails for naming no key.
    if (tokens.size() == 1) return make_hotkey(0, BRENVIK_TRY(key_word(tokens[0])));

    uint32_t modifiers = 0;
    std::optional<KeyCode> key;
    for (const std::string& token : tokens) {
        if (token.empty()) return make_error("the hotkey has an empty part");
        // The key must come last: "A", "Ctrl" fails here on "Ctrl", and a second key fails the
        // same way.
        if (key) return make_error("\"{}\" follows the key", token);
        if (auto flag = modifier_word(ascii_upper(token))) {
            // A repeated modifier, or two words for the same one such as "Ctrl" and "Control",
            // sets the same bit again and is accepted.
            modifiers |= *flag;
            continue;
        }
        key = BRENVIK_TRY(key_word(token));
    }
    if (!key) return make_error("the hotkey names no key");
    return make_hotkey(modifiers, *key);
}

std::string describe_hotkey(const Hotkey& hotkey) {
    std::string out;
    // This order fixes the text whatever order was typed: "shift", "ctrl", "a" comes back as
    // "Control+Shift+KeyA".
    static const std::pair<uint32_t, std::string_view> names[] = {{HOTKEY_ALT, "Alt"},
                                                                  {HOTKEY_CONTROL, "Control"},
                                                                  {HOTKEY_SHIFT, "Shift"},
                                                                  {HOTKEY_SUPER, "Super"}};
    for (const auto& [flag, name] : names)
        if (hotkey.modifiers & flag) out += fmt::format("{}+", name);
    return out + std::string(key_code_name(hotkey.key));
}

void set_hotkey_event_handler(HotkeyEventHandler handler) {
    // An empty handler becomes a null pointer, which uninstalls the current one. The shared copy
    // is made before the lock is taken, so the mutex covers just the pointer assignment.
    auto shared =
        handler ? std::make_shared<const HotkeyEventHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(handler_mutex);
    installed_handler = std::move(shared);
}

void deliver_hotkey_event(const HotkeyEvent& event) {
    // This reference keeps the handler alive through the call even if another thread replaces it
    // meanwhile. A replaced handler may therefore still be running after
    // `set_hotkey_event_handler` has returned. With none installed the event is dropped.
    std::shared_ptr<const HotkeyEventHandler> handler;
    {
        std::lock_guard lock(handler_mutex);
        handler = installed_handler;
    }
    // Called outside the lock, so a handler may install another.
    if (handler) (*handler)(event);
}

}  // namespace brenvik::platform
