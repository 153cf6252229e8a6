#pragma once
// The text of a system error number in the program's "{} (os error {})" form.

#include <cstring>
#include <string>

#include <fmt/format.h>

namespace brenvik::platform {

inline std::string errno_text(int code) {
    char buf[256];
    // The GNU strerror_r returns the text, which may or may not be in `buf`.
    const char* text = ::strerror_r(code, buf, sizeof buf);
    return fmt::format("{} (os error {})", text, code);
}

}  // namespace brenvik::platform
