// The generated lower-casing tables against the C library they were made from; glibc only.
#include <gtest/gtest.h>
#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <string>

#include "base/case.hpp"
#include "base/text.hpp"

namespace brenvik {
namespace {

std::string utf8(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

TEST(CaseTable, EveryCodePointLowerCasesAsInTheCUtf8Locale) {
    const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    ASSERT_NE(loc, static_cast<locale_t>(0));
    int mismatches = 0;
    for (char32_t c = 0; c <= 0x10FFFF && mismatches < 10; ++c) {
        if ((c >= 0xD800 && c <= 0xDFFF) || c == U'\u0130' || c == U'\u03A3') continue;
        const auto lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
        if (to_lower_unicode(utf8(c)) != utf8(lower)) {
            ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c);
            ++mismatches;
        }
        // A capital sigma after the character stays non-final exactly when it is cased.
        const bool cased =
            iswupper_l(static_cast<wint_t>(c), loc) || iswlower_l(static_cast<wint_t>(c), loc);
        const std::string sigma = to_lower_unicode(utf8(c) + "\u03A3");
        if (sigma.ends_with(cased ? "\u03C3" : "\u03C2") && c != U'\u03A3') {
            ADD_FAILURE() << "cased U+" << std::hex << static_cast<uint32_t>(c);
            ++mismatches;
        }
    }
    freelocale(loc);
}

}  // namespace
}  // namespace brenvik
