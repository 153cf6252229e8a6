/*
 * Turns negative FFmpeg return codes into errors with operation, message and number. Other values
 * pass through, since some calls return a count.
 */
#include "ff/check.hpp"

#include <cstring>

extern "C" {
#include <libavutil/error.h>
}

#include "base/text.hpp"

namespace brenvik::ff {

std::string ff_error_text(int code) {
    char buf[128] = {};
    av_strerror(code, buf, sizeof buf);
    return utf8_lossy(std::string_view(buf, ::strnlen(buf, sizeof buf)));
}

Result<int> ff_check(int code, std::string_view what) {
    if (code >= 0) return code;
    return make_error("{}: {} ({})", what, ff_error_text(code), code);
}

}  // namespace brenvik::ff
