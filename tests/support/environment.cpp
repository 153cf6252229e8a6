/*
 * Puts a variable back as it was: one that was unset before is removed again, not left empty.
 */
#include "support/environment.hpp"

#include <cstdlib>

namespace brenvik::testing_support {

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    set_env(name_, value);
}

ScopedEnv::~ScopedEnv() {
    set_env(name_, old_ ? old_->c_str() : nullptr);
}

}  // namespace brenvik::testing_support
