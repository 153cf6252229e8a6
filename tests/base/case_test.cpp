/*
 * Feeds a table of UTF-8 strings to to_lower_unicode and compares whole results, including
 * mappings that depend on a letter's position, change the length or meet invalid bytes.
 */
#include <gtest/gtest.h>

#include "base/case.hpp"

namespace brenvik {
namespace {

TEST(LowerCase, FullUnicodeMapping) {
    struct Case {
        const char* in;
        const char* out;
    };
    // İ becomes two code points, i and U+0307, so the output can be longer than the input.
    const Case cases[] = {
        {"Microphone (USB Audio)", "microphone (usb audio)"},
        {"ÄÖÜ Ñ Ø", "äöü ñ ø"},
        {"\u039F\u0394\u039F\u03A3 \u03A3\u0391\u03A3",
         "\u03BF\u03B4\u03BF\u03C2 \u03C3\u03B1\u03C2"},  // final sigma at the end of a word only
        {"\u03A3", "\u03C3"},
        {"İstanbul", "i\u0307stanbul"},
        {"МИКРОФОН", "микрофон"},
        {"already lower 123", "already lower 123"},
        {"\xff"
         "A",
         "\uFFFD"
         "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_lower_unicode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace brenvik
