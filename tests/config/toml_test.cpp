// What config/toml.hpp takes from the TOML reader's wording and internals. A failure here after an
// upgrade of the reader means that file needs a look, whatever the other configuration tests say.

#include "config/toml.hpp"

#include <string>

#include <gtest/gtest.h>

namespace brenvik {
namespace {

constexpr const char* UPGRADE_HINT =
    "the TOML reader has changed: see config/toml.hpp, which depends on this";

TEST(TomlReader, IsTheVersionItsWorkaroundWasCheckedAgainst) {
    EXPECT_EQ(TOML_LIB_MAJOR, 3) << UPGRADE_HINT;
    EXPECT_EQ(TOML_LIB_MINOR, 3)
        << UPGRADE_HINT << "; check whether its character-class tests still mark reachable code "
        << "points unreachable, then change the version the workaround applies to";
}

// The parser meets the marks the workaround takes out; with them in, these are undefined
// behaviour instead of an error.
TEST(TomlReader, NonAsciiLettersWhereTheyCannotStandAreAnError) {
    for (const char* text : {"x = 1\xC3\xA9\n", "\xC3\xA9\n", "[a]\xE2\xB8\x80\n"}) {
        EXPECT_THROW((void)toml::parse(text), toml::parse_error) << text << UPGRADE_HINT;
    }
}

// The configuration reader reads a float beyond the double range as a fault of its own key; it
// finds the literal from the reader's message and the error's position.
TEST(TomlReader, AnUnconvertibleFloatIsNamedInTheMessageAndEndsAtThePosition) {
    struct Case {
        std::string text, literal;
    };
    const Case cases[] = {
        {"x = 1e400\n", "1e400"},
        {"[a]\n  y = -1_000e400 # z\n", "1000e400"},
        {"\xEF\xBB\xBFx = 1e400\n", "1e400"},  // a byte-order mark is not counted
        {"s = \"\xC3\xA9\" \nx = 1e400\n", "1e400"},
    };
    for (const auto& c : cases) {
        try {
            (void)toml::parse(c.text);
            ADD_FAILURE() << c.text << " was read";
        } catch (const toml::parse_error& e) {
            const auto literal = toml_reader::unconvertible_float(e.description());
            ASSERT_TRUE(literal) << e.description() << "\n" << UPGRADE_HINT;
            EXPECT_EQ(*literal, c.literal) << UPGRADE_HINT;
            const auto at = e.source().begin;
            const std::size_t end = toml_reader::byte_offset(c.text, static_cast<uint32_t>(at.line),
                                                             static_cast<uint32_t>(at.column));
            ASSERT_LE(end, c.text.size()) << UPGRADE_HINT;
            const std::size_t start = c.text.rfind(' ', end - 1) + 1;
            std::string token = c.text.substr(start, end - start);
            std::erase(token, '_');
            if (token.starts_with('-')) token.erase(0, 1);
            EXPECT_EQ(token, c.literal) << c.text << UPGRADE_HINT;
        }
    }
}

TEST(TomlReader, OtherMessagesAreNotTakenForAnUnconvertibleFloat) {
    for (const char* text : {"x = \n", "x = 1e\n", "x = 'a\n", "[a\n"}) {
        try {
            (void)toml::parse(text);
            ADD_FAILURE() << text << " was read";
        } catch (const toml::parse_error& e) {
            EXPECT_FALSE(toml_reader::unconvertible_float(e.description())) << e.description();
        }
    }
}

}  // namespace
}  // namespace brenvik
