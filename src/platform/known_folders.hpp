#pragma once
// The user's standard folders, as the session defines them.

#include <optional>
#include <string>

namespace brenvik::platform {

// The user's Videos folder; nullopt when the session defines none.
std::optional<std::string> videos_dir();

// The user's profile (home) folder; empty when unknown.
std::string user_profile_dir();

}  // namespace brenvik::platform
