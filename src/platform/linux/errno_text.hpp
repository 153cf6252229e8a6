#pragma once
// The text of a system error number in the program's "{} (os error {})" form.

#include <string>
#include <system_error>

#include "base/error.hpp"

namespace brenvik::platform {

inline std::string errno_text(int code) {
    return os_error_text(std::error_code(code, std::system_category()));
}

}  // namespace brenvik::platform
