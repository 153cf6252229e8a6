/*
 * Formats each FFmpeg message that passes the level into a local buffer, cleans it up and logs it
 * at info, whatever its FFmpeg severity.
 */
#include "ff/log.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "base/text.hpp"
#include "log/log.hpp"

namespace brenvik::ff {

void ffmpeg_log_callback(void* avcl, int level, const char* format, va_list args) {
    // Higher numbers are more verbose: at AV_LOG_WARNING (24), an AV_LOG_INFO message (32) is
    // dropped.
    if (level > av_log_get_level()) return;
    try {
        char buf[1024] = {};
        int print_prefix = 1;
        av_log_format_line2(avcl, level, format, args, buf, sizeof buf, &print_prefix);
        // A long message is cut at 1023 bytes, possibly inside a UTF-8 sequence, hence the lossy
        // conversion.
        const std::string text = utf8_lossy(std::string_view(buf, ::strnlen(buf, sizeof buf)));
        const std::string_view trimmed = trim_end_unicode(text);
        if (trimmed.empty()) return;
        log::info(FF_LOG_TARGET, "ffmpeg: {}", trimmed);
    } catch (...) {
        // Nothing may unwind into FFmpeg; only a broken logger gets here.
        std::abort();
    }
}

void install_ffmpeg_logging() {
    av_log_set_level(AV_LOG_WARNING);
    av_log_set_callback(ffmpeg_log_callback);
}

}  // namespace brenvik::ff
