/*
 * Passes whole-file reads and writes through to the platform layer, adding a UTF-8 check on
 * reading; creating the parent folder is a separate call.
 */
#include "config/text_file.hpp"

#include "base/paths.hpp"
#include "base/text.hpp"

namespace brenvik {

Expected<std::string, IoError> read_text_file(const std::string& path) {
    auto text = platform::read_file(path);
    // A failed read skips the check and returns with its own error.
    if (text && !is_valid_utf8(*text))
        return std::unexpected(IoError{"stream did not contain valid UTF-8"});
    return text;
}

Expected<void, IoError> write_text_file(const std::string& path, std::string_view text,
                                        WriteMode mode) {
    return platform::write_file(path, text, mode);
}

Expected<void, IoError> create_parent_folders(const std::string& path) {
    const std::string parent = parent_path(path);
    if (parent.empty()) return {};
    return platform::create_folders(parent);
}

}  // namespace brenvik
