/*
 * Tests and stores under one lock, so of several racing callers at most one gets true.
 */
#include "base/flags.hpp"

namespace brenvik {

bool FailureSlot::set(std::string text) {
    std::lock_guard lock(mutex_);
    if (text_) return false;
    text_ = std::move(text);
    return true;
}

std::optional<std::string> FailureSlot::get() const {
    std::lock_guard lock(mutex_);
    return text_;
}

}  // namespace brenvik
