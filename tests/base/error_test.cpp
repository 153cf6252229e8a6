/*
 * Checks how an Error built from nested messages is rendered and how Results pass errors up.
 * chain_of wraps the innermost text in the outer ones, and each table row gives the expected
 * one-line and multi-line forms.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

namespace brenvik {
namespace {

Error chain_of(std::vector<std::string> texts) {
    // texts: innermost last; the first is the outer message.
    Error e(texts.back());
    // Starts at the second to last text and counts down to 0; a single text gives no rounds. texts
    // must not be empty.
    for (size_t i = texts.size() - 1; i-- > 0;) e = std::move(e).context(texts[i]);
    return e;
}

struct RenderCase {
    std::vector<std::string> texts;
    std::string chain;
    std::string multiline;
};

TEST(ErrorRender, BothForms) {
    // Causes are numbered only when there are two or more, and further lines of a cause line up
    // under its first.
    const RenderCase cases[] = {
        {{"no monitor"}, "no monitor", "no monitor"},
        {{"open clip", "permission denied"},
         "open clip: permission denied",
         "open clip\n\nCaused by:\n    permission denied"},
        {{"start", "first line\nsecond line"},
         "start: first line\nsecond line",
         "start\n\nCaused by:\n    first line\n    second line"},
        {{"a", "b", "c"}, "a: b: c", "a\n\nCaused by:\n    0: b\n    1: c"},
        {{"a", "b\nb2", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"},
         "a: b\nb2: c: d: e: f: g: h: i: j: k: l",
         "a\n\nCaused by:\n    0: b\n       b2\n    1: c\n    2: d\n    3: e\n    4: f\n"
         "    5: g\n    6: h\n    7: i\n    8: j\n    9: k\n   10: l"}};
    for (const RenderCase& c : cases) {
        const Error e = chain_of(c.texts);
        EXPECT_EQ(e.chain(), c.chain);
        EXPECT_EQ(fmt::format("{:#}", e), c.chain);
        EXPECT_EQ(fmt::format("{}", e), c.texts.front());
        EXPECT_EQ(e.multiline(), c.multiline);
    }
}

Result<int> half(int v) {
    if (v % 2) return make_error("{} is odd", v);
    return v / 2;
}

Result<int> quarter(int v) {
    int h = BRENVIK_TRY(half(v));
    // For 6 the first half gives 3 and the second fails with the context added; for 3, BRENVIK_TRY
    // returns the first error as it is.
    return with_context(half(h), "second half");
}

TEST(ErrorTry, PropagatesAndAddsContext) {
    EXPECT_EQ(quarter(8).value(), 2);
    EXPECT_EQ(quarter(3).error().chain(), "3 is odd");
    EXPECT_EQ(quarter(6).error().chain(), "second half: 3 is odd");
}

}  // namespace
}  // namespace brenvik
