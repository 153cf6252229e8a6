/*
 * Turns a configured hotkey text into the tokens that platform::parse_hotkey takes, and puts the
 * text as configured, with control characters escaped, into the errors.
 */
#include "app/hotkey_text.hpp"

#include "base/case.hpp"
#include "base/text.hpp"

namespace brenvik::app {

std::string normalize_hotkey_token(std::string_view token) {
    std::string lower = to_lower_unicode(trim_unicode(token));
    if (lower == "win" || lower == "windows") return "super";
    return lower;
}

// Empty pieces are kept, so the parser gets to see a stray plus sign: "Ctrl + Win+" gives "ctrl",
// "super" and an empty token.
std::vector<std::string> hotkey_tokens(std::string_view text) {
    std::vector<std::string> tokens;
    for (size_t start = 0;;) {
        const size_t plus = text.find('+', start);
        tokens.push_back(normalize_hotkey_token(text.substr(start, plus - start)));
        if (plus == std::string_view::npos) return tokens;
        start = plus + 1;
    }
}

Result<platform::Hotkey> parse_configured_hotkey(std::string_view text) {
    auto hotkey = platform::parse_hotkey(hotkey_tokens(text));
    if (!hotkey) return make_error("hotkey \"{}\" is not valid", escape_controls(text));
    return *hotkey;
}

Result<void> hotkey_unavailable(Result<void> registration, std::string_view text) {
    return with_context(std::move(registration),
                        fmt::format("hotkey {} is not available", escape_controls(text)));
}

}  // namespace brenvik::app
