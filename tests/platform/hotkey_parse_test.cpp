/*
 * Checks the hotkey parser against a word table written out by hand, so a word lost or bound to
 * the wrong key in the real table shows up here. Texts go through the same tokenizer as the
 * configuration before they reach parse_hotkey. One test walks the key words and proves that they
 * cover the whole KeyCode range; the other fixes how modifiers are merged and the exact wording of
 * refusals.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/hotkey_text.hpp"
#include "platform/hotkeys.hpp"

namespace brenvik::platform {
namespace {

// The words as the configuration's hotkey text gives them to the parser.
Result<Hotkey> parse(std::string_view text) {
    // Splitting into parts is done by hotkey_tokens, so the results for spaces, letter case and
    // empty parts below cover both functions together.
    return parse_hotkey(app::hotkey_tokens(text));
}

// Every key word, in the families of the key table, with the code value it names.
std::vector<std::pair<std::string, std::string>> all_key_words() {
    // Pairs of an upper-case word and the expected key name. Several words may share a name, as
    // "ESC" and "ESCAPE" do, but no word may appear twice, or the fixed count in the test would no
    // longer measure coverage.
    std::vector<std::pair<std::string, std::string>> w;
    for (char c = 'A'; c <= 'Z'; ++c) {
        w.push_back({std::string("KEY") + c, std::string("Key") + c});
        w.push_back({std::string(1, c), std::string("Key") + c});
    }
    for (int d = 0; d <= 9; ++d) {
        w.push_back({"DIGIT" + std::to_string(d), "Digit" + std::to_string(d)});
        w.push_back({std::to_string(d), "Digit" + std::to_string(d)});
        w.push_back({"NUMPAD" + std::to_string(d), "Numpad" + std::to_string(d)});
        w.push_back({"NUM" + std::to_string(d), "Numpad" + std::to_string(d)});
    }
    for (int f = 1; f <= 24; ++f) w.push_back({"F" + std::to_string(f), "F" + std::to_string(f)});
    const std::pair<std::string, std::string> punctuation[] = {
        {"`", "Backquote"}, {"\\", "Backslash"}, {"[", "BracketLeft"}, {"]", "BracketRight"},
        {",", "Comma"},     {"=", "Equal"},      {"-", "Minus"},       {".", "Period"},
        {"'", "Quote"},     {";", "Semicolon"},  {"/", "Slash"}};
    // Each punctuation key gets two words, the character itself and its name in capitals: "[" and
    // "BRACKETLEFT" both give BracketLeft. There is no word for "+", which separates the parts.
    for (const auto& [ch, name] : punctuation) {
        w.push_back({ch, name});
        std::string upper = name;
        for (auto& c : upper) c = static_cast<char>(std::toupper(c));
        w.push_back({upper, name});
    }
    const std::pair<std::string, std::string> named[] = {
        {"BACKSPACE", "Backspace"},
        {"CAPSLOCK", "CapsLock"},
        {"ENTER", "Enter"},
        {"SPACE", "Space"},
        {"TAB", "Tab"},
        {"DELETE", "Delete"},
        {"END", "End"},
        {"HOME", "Home"},
        {"INSERT", "Insert"},
        {"PAGEDOWN", "PageDown"},
        {"PAGEUP", "PageUp"},
        {"PRINTSCREEN", "PrintScreen"},
        {"SCROLLLOCK", "ScrollLock"},
        {"PAUSE", "Pause"},
        {"PAUSEBREAK", "Pause"},
        {"ESCAPE", "Escape"},
        {"ESC", "Escape"},
        {"ARROWUP", "ArrowUp"},
        {"UP", "ArrowUp"},
        {"ARROWDOWN", "ArrowDown"},
        {"DOWN", "ArrowDown"},
        {"ARROWLEFT", "ArrowLeft"},
        {"LEFT", "ArrowLeft"},
        {"ARROWRIGHT", "ArrowRight"},
        {"RIGHT", "ArrowRight"},
        {"NUMLOCK", "NumLock"},
        {"NUMPADADD", "NumpadAdd"},
        {"NUMPADPLUS", "NumpadAdd"},
        {"NUMADD", "NumpadAdd"},
        {"NUMPLUS", "NumpadAdd"},
        {"NUMPADDECIMAL", "NumpadDecimal"},
        {"NUMDECIMAL", "NumpadDecimal"},
        {"NUMPADDIVIDE", "NumpadDivide"},
        {"NUMDIVIDE", "NumpadDivide"},
        {"NUMPADENTER", "NumpadEnter"},
        {"NUMENTER", "NumpadEnter"},
        {"NUMPADEQUAL", "NumpadEqual"},
        {"NUMEQUAL", "NumpadEqual"},
        {"NUMPADMULTIPLY", "NumpadMultiply"},
        {"NUMMULTIPLY", "NumpadMultiply"},
        {"NUMPADSUBTRACT", "NumpadSubtract"},
        {"NUMSUBTRACT", "NumpadSubtract"},
        {"AUDIOVOLUMEDOWN", "AudioVolumeDown"},
        {"VOLUMEDOWN", "AudioVolumeDown"},
        {"AUDIOVOLUMEUP", "AudioVolumeUp"},
        {"VOLUMEUP", "AudioVolumeUp"},
        {"AUDIOVOLUMEMUTE", "AudioVolumeMute"},
        {"VOLUMEMUTE", "AudioVolumeMute"},
        {"MEDIAPLAY", "MediaPlay"},
        {"MEDIAPAUSE", "MediaPause"},
        {"MEDIAPLAYPAUSE", "MediaPlayPause"},
        {"MEDIASTOP", "MediaStop"},
        {"MEDIATRACKNEXT", "MediaTrackNext"},
        {"MEDIATRACKPREVIOUS", "MediaTrackPrevious"},
        {"MEDIATRACKPREV", "MediaTrackPrevious"},
    };
    w.insert(w.end(), std::begin(named), std::end(named));
    return w;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(c));
    return s;
}

TEST(HotkeyParse, EveryKeyWordNamesItsKey) {
    const auto words = all_key_words();
    // 52 letter words, 40 digit words, 24 function keys, 22 punctuation words and 55 named ones
    // add up to 193. A word added to the table above has to be counted here too.
    EXPECT_EQ(words.size(), 193u);
    std::set<std::string> names;
    for (const auto& [word, name] : words) {
        // Each word is tried as written, in lower case, behind a modifier, and with stray spaces
        // around the parts, so neither case nor spacing may change the key found.
        for (const std::string& text :
             {word, lower(word), "Alt+" + word, " shift + " + lower(word)}) {
            auto hotkey = parse(text);
            // This must be an ASSERT, because the next line dereferences the result.
            ASSERT_TRUE(hotkey) << text << ": " << hotkey.error().chain();
            EXPECT_EQ(key_code_name(hotkey->key), name) << text;
        }
        names.insert(name);
    }
    // Every key of the service has a word, and every name is its own.
    EXPECT_EQ(names.size(), KEY_CODE_COUNT);
    // The set holds 117 distinct names. An equal count alone could hide one wrong name standing in
    // for a missing one, so each code is also looked up by its own name.
    for (size_t i = 0; i < KEY_CODE_COUNT; ++i)
        EXPECT_TRUE(names.contains(std::string(key_code_name(static_cast<KeyCode>(i))))) << i;
}

TEST(HotkeyParse, ModifierWordsAndRefusals) {
    struct Case {
        std::string text;
        std::string result;  // the description, or the refusal
    };
    // Repeated modifiers and their synonyms collapse into one, and the description lists them in a
    // fixed order: Super+Shift+Ctrl+Alt+S comes back as Alt+Control+Shift+Super+KeyS. Refusals
    // quote the part in lower case. A lone part must be a key, so "Alt" is "not a key", while
    // "Alt+Shift" parses as modifiers and then "names no key". A part of spaces only counts as
    // empty, and nothing may follow the key.
    const Case cases[] = {
        {"alt+option+F1", "Alt+F1"},
        {"CTRL+control+cmdorctrl+cmdorcontrol+commandorctrl+commandorcontrol+F1", "Control+F1"},
        {"shift+F1", "Shift+F1"},
        {"super+cmd+command+win+windows+F1", "Super+F1"},
        {"Super+Shift+Ctrl+Alt+S", "Alt+Control+Shift+Super+KeyS"},
        {"F1", "F1"},
        {"Alt", "\"alt\" is not a key"},
        {"Alt+", "the hotkey has an empty part"},
        {"+", "the hotkey has an empty part"},
        {"Alt+ +F1", "the hotkey has an empty part"},
        {"F10+Alt", "\"alt\" follows the key"},
        {"Alt+F10+F11", "\"f11\" follows the key"},
        {"Alt+Plus", "\"plus\" is not a key"},
        {"Alt+Shift", "the hotkey names no key"},
        {"", "\"\" is not a key"},
    };
    for (const auto& c : cases) {
        auto hotkey = parse(c.text);
        // Success and refusal are compared through one string, so a text that should be refused
        // but parses fails with its description shown.
        EXPECT_EQ(hotkey ? describe_hotkey(*hotkey) : hotkey.error().chain(), c.result) << c.text;
    }
}

}  // namespace
}  // namespace brenvik::platform
