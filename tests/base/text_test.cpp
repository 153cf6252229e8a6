#include "base/text.hpp"

#include <gtest/gtest.h>

namespace brenvik {
namespace {

TEST(Utf8Lossy, ReplacesInvalidSequences) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},              // truncated sequence: one replacement
        {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: each byte replaced
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
        EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.in)));
    }
    EXPECT_FALSE(is_valid_utf8("a\xFF"));
}

TEST(TrimEndUnicode, RemovesEveryWhiteSpaceKind) {
    // Leading spaces stay; only the end is trimmed.
    EXPECT_EQ(trim_end_unicode("  text \t\r\n"), "  text");
    EXPECT_EQ(trim_end_unicode("x\xE2\x80\x83\xE3\x80\x80"), "x");  // em space, ideographic space
    EXPECT_EQ(trim_end_unicode("x\xC2\xA0"), "x");                  // no-break space
    EXPECT_EQ(trim_end_unicode("\n"), "");
    EXPECT_EQ(trim_end_unicode("x\xE2\x80\x8B"), "x\xE2\x80\x8B");  // zero-width space is not
}

TEST(EscapeControls, ShowsControlCharactersButTheLineFeed) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {std::string("Alt+\0F10", 8), "Alt+\\u{0}F10"},
        {"a\tb\rc\x1B[1m\x7F", "a\\u{9}b\\u{d}c\\u{1b}[1m\\u{7f}"},
        {"\xC2\x85\xC2\x9F\xC2\xA0", "\\u{85}\\u{9f}\xC2\xA0"},  // C1, then a no-break space
        {"two\nlines", "two\nlines"},  // the log has its own rule for these
        {"Spiel f\u00fcr Zo\u00eb \"\\", "Spiel f\u00fcr Zo\u00eb \"\\"},
        {"\xFF\xC2", "\xFF\xC2"},  // not UTF-8: passed on
    };
    for (const auto& c : cases) EXPECT_EQ(escape_controls(c.in), c.out) << c.out;
}

TEST(Utf16Length, CountsSurrogatePairs) {
    EXPECT_EQ(utf16_length("abc"), 3u);
    EXPECT_EQ(utf16_length("\xC3\xA9"), 1u);
    // U+1F3A5 lies above U+FFFF, so its four UTF-8 bytes count as two UTF-16 units, while the two
    // bytes of é count as one.
    EXPECT_EQ(utf16_length("\xF0\x9F\x8E\xA5"), 2u);
}

}  // namespace
}  // namespace brenvik
