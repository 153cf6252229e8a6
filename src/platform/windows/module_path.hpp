#pragma once
// Backend-internal: the running executable's path as the system reports it.

#include <string>

#include "base/error.hpp"

namespace brenvik::platform::windows {

Result<std::wstring> module_path();

}  // namespace brenvik::platform::windows
