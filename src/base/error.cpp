/*
 * Builds and prints chained errors. Wrapping puts the former message in front of the older causes,
 * so the list stays outermost first, and both printed forms walk it in that order.
 */
#include "base/error.hpp"

namespace brenvik {

Error Error::context(std::string outer) && {
    Error wrapped(std::move(outer));
    wrapped.causes_.reserve(causes_.size() + 1);
    // The old message must go in before the older causes, since it is the outermost of them.
    wrapped.causes_.push_back(std::move(message_));
    for (auto& cause : causes_) wrapped.causes_.push_back(std::move(cause));
    return wrapped;
}

std::string Error::chain() const {
    std::string out = message_;
    for (const auto& cause : causes_) {
        out += ": ";
        out += cause;
    }
    return out;
}

namespace {

// Writes one cause with the prefix on its first line and continuation lines indented as deep.
void append_indented(std::string& out, std::string_view prefix, std::string_view text) {
    // As wide as the prefix, so every further line of a cause starts under its first.
    const std::string indent(prefix.size(), ' ');
    out += prefix;
    size_t start = 0;
    while (true) {
        size_t end = text.find('\n', start);
        out += text.substr(start, end == std::string_view::npos ? end : end - start);
        if (end == std::string_view::npos) break;
        out += '\n';
        start = end + 1;
        out += indent;
    }
}

}  // namespace

std::string Error::multiline() const {
    std::string out = message_;
    if (causes_.empty()) return out;
    out += "\n\nCaused by:";
    if (causes_.size() == 1) {
        out += '\n';
        append_indented(out, "    ", causes_.front());
        return out;
    }
    // Several causes are numbered from 0, the outermost; the first gets the prefix "    0: ",
    // seven characters wide.
    for (size_t i = 0; i < causes_.size(); ++i) {
        out += '\n';
        append_indented(out, fmt::format("{:>5}: ", i), causes_[i]);
    }
    return out;
}

std::string os_error_text(const std::error_code& code) {
    return fmt::format("{} (os error {})", code.message(), code.value());
}

}  // namespace brenvik
