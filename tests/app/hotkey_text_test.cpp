/*
 * Tests the path from a configured hotkey text to a key combination: cleaning up one token,
 * splitting the text at plus signs, then parsing it into modifiers, key and id. The remaining
 * tests pin down the messages for texts that do not parse and for hotkeys the system refuses. Most
 * tests are tables, and the failure output names the text concerned.
 */
#include "app/hotkey_text.hpp"

#include <gtest/gtest.h>

namespace brenvik::app {
namespace {

using platform::HOTKEY_ALT;
using platform::HOTKEY_CONTROL;
using platform::HOTKEY_SHIFT;
using platform::HOTKEY_SUPER;
using platform::KeyCode;

// Trimming covers Unicode spaces such as U+3000 and U+00A0, and lower-casing follows Unicode too,
// so one code point may become two and a sigma depends on its place in the word. The alias applies
// to the whole token only: "WIN" becomes "super" but "WinKey" just "winkey".
TEST(HotkeyText, NormalizeToken) {
    const std::pair<std::string, std::string> cases[] = {
        {" Alt ", "alt"},
        {"\t\u3000Shift\u00A0\n", "shift"},
        {"WIN", "super"},
        {" Windows ", "super"},
        {"WinKey", "winkey"},
        {"Super", "super"},
        {"ÄLT", "ält"},
        {"\u0130", "i\u0307"},  // dotted capital I: two code points
        {"ΟΔΟΣ", "οδος"},       // final sigma
        {"ΣΑ", "σα"},
        {"\u212A", "k"},               // Kelvin sign
        {"\U00010400", "\U00010428"},  // outside the basic plane
        {"", ""},
        {"  ", ""},
    };
    // The quotes make blanks in the failing token visible.
    for (const auto& [token, expected] : cases)
        EXPECT_EQ(normalize_hotkey_token(token), expected) << '"' << token << '"';
}

// A text with n plus signs gives n + 1 tokens, so "" gives one empty token and "+" two. Keeping
// the empty ones is what tells "Alt++F10" from "Alt+F10". Repeated tokens stay as well; they are
// not merged at this stage.
TEST(HotkeyText, TokensKeepEmptyPieces) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"Alt+F10", {"alt", "f10"}},
        {" Ctrl + Shift + S ", {"ctrl", "shift", "s"}},
        {"F10", {"f10"}},
        {"", {""}},
        {"+", {"", ""}},
        {"Alt+", {"alt", ""}},
        {"+Alt", {"", "alt"}},
        {"Alt++F10", {"alt", "", "f10"}},
        {"Win+windows", {"super", "super"}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(hotkey_tokens(text), expected) << '"' << text << '"';
}

// A key without modifiers is valid, and a repeated modifier sets its bit once. "Cmd" alone means
// the super key, whereas the "CmdOrCtrl" spellings mean control. The Kelvin sign is accepted as K
// because lower-casing turns it into a plain k.
TEST(HotkeyText, ValidTexts) {
    struct Case {
        std::string text;
        uint32_t modifiers;
        KeyCode key;
    };
    const Case cases[] = {
        {"Alt+F10", HOTKEY_ALT, KeyCode::F10},
        {"Alt+F9", HOTKEY_ALT, KeyCode::F9},
        {"  ctrl + Shift + s  ", HOTKEY_CONTROL | HOTKEY_SHIFT, KeyCode::KeyS},
        {"Win+F9", HOTKEY_SUPER, KeyCode::F9},
        {"Windows+F9", HOTKEY_SUPER, KeyCode::F9},
        {"super+f9", HOTKEY_SUPER, KeyCode::F9},
        {"Cmd+F9", HOTKEY_SUPER, KeyCode::F9},
        {"COMMAND+F9", HOTKEY_SUPER, KeyCode::F9},
        {"F10", 0, KeyCode::F10},
        {" f10 ", 0, KeyCode::F10},
        {"Option+A", HOTKEY_ALT, KeyCode::KeyA},
        {"Control+a", HOTKEY_CONTROL, KeyCode::KeyA},
        {"CmdOrCtrl+a", HOTKEY_CONTROL, KeyCode::KeyA},
        {"cmdorcontrol+a", HOTKEY_CONTROL, KeyCode::KeyA},
        {"CommandOrCtrl+a", HOTKEY_CONTROL, KeyCode::KeyA},
        {"COMMANDORCONTROL+a", HOTKEY_CONTROL, KeyCode::KeyA},
        {"Alt+Alt+F10", HOTKEY_ALT, KeyCode::F10},
        {"Ctrl+Alt+Shift+Super+Delete", HOTKEY_CONTROL | HOTKEY_ALT | HOTKEY_SHIFT | HOTKEY_SUPER,
         KeyCode::Delete},
        {"Shift+=", HOTKEY_SHIFT, KeyCode::Equal},
        {"\u212A", 0, KeyCode::KeyK},
    };
    for (const auto& c : cases) {
        auto hotkey = parse_configured_hotkey(c.text);
        // Must be an ASSERT: the lines below dereference the result.
        ASSERT_TRUE(hotkey) << c.text << ": " << hotkey.error().chain();
        EXPECT_EQ(hotkey->modifiers, c.modifiers) << c.text;
        EXPECT_EQ(hotkey->key, c.key) << c.text;
    }
    // The id names the combination, however it is written.
    const auto id = [](std::string_view t) { return parse_configured_hotkey(t)->id; };
    EXPECT_EQ(id("Alt+F10"), id(" alt + f10 "));
    // Order, the alias "Option" and the doubled Alt must all leave the id unchanged.
    EXPECT_EQ(id("Alt+Shift+F10"), id("Shift+Option+Alt+F10"));
    EXPECT_NE(id("Alt+F10"), id("Alt+F9"));
    EXPECT_NE(id("Alt+F10"), id("Shift+F10"));
    EXPECT_NE(id("F10"), id("Alt+F10"));
}

// The cases cover a missing key, empty pieces, a key before a modifier, two keys and unknown
// names. "F 10" fails because only the ends of a token are trimmed, and U+0130 because it
// lower-cases to i plus a combining dot, which does not spell "insert". The message must repeat
// the text as written, not its normalised form.
TEST(HotkeyText, InvalidTextsQuoteTheTextAsConfigured) {
    const std::string cases[] = {
        "Alt",      "Alt+",     "Alt++F10",  "F10+Alt",   "Alt+F10+F11",
        "Alt+Plus", "",         "+",         "+F10",      "Ctrl+Shift",
        "Alt+F25",  "Hyper+F1", "Alt+Num10", "Alt+KeyAA", "Alt+\u0130nsert",
        "Alt+F 10", "Alt+Ф",
    };
    for (const auto& text : cases) {
        auto hotkey = parse_configured_hotkey(text);
        ASSERT_FALSE(hotkey) << '"' << text << '"';
        EXPECT_EQ(hotkey.error().chain(), "hotkey \"" + text + "\" is not valid");
    }
}

TEST(HotkeyText, ControlCharactersInTextsAreShownAsEscapes) {
    // A raw NUL went into the log and cut the toast's title there.
    const std::string nul("Alt+\0F10", 8);
    // The string above is built with an explicit length of 8, since a plain literal would end at
    // the NUL. Both messages write the code point in lower-case hex without padding: `{0}` and
    // `{1b}`.
    auto hotkey = parse_configured_hotkey(nul);
    ASSERT_FALSE(hotkey);
    EXPECT_EQ(hotkey.error().chain(), "hotkey \"Alt+\\u{0}F10\" is not valid");
    auto r = hotkey_unavailable(make_error("taken"), "Alt+\x1B");
    ASSERT_FALSE(r);
    EXPECT_EQ(fmt::format("{:#}", r.error()), "hotkey Alt+\\u{1b} is not available: taken");
}

TEST(HotkeyText, UnavailableCarriesTheServiceCause) {
    // A success passes through and gets no message.
    EXPECT_TRUE(hotkey_unavailable({}, "Alt+F10"));
    auto r = hotkey_unavailable(make_error("HotKey already registered: Alt+F10"), " alt+f10");
    ASSERT_FALSE(r);
    // The `#` form prints the message with its cause, the plain form below the message alone. The
    // two spaces are right: the second is the leading blank of the configured text, kept as it
    // stands.
    EXPECT_EQ(fmt::format("{:#}", r.error()),
              "hotkey  alt+f10 is not available: HotKey already registered: Alt+F10");
    EXPECT_EQ(fmt::format("{}", r.error()), "hotkey  alt+f10 is not available");
}

}  // namespace
}  // namespace brenvik::app
