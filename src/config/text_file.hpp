#pragma once
// Whole-file reads and writes of UTF-8 text, with failures in the form "{} (os error {})" (the
// system's message and the error number) or "stream did not contain valid UTF-8".

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace brenvik {

struct IoError {
    std::string message;
    bool not_found = false;  // the file or a folder on its path does not exist
};

std::expected<std::string, IoError> read_text_file(const std::string& path);

enum class WriteMode : uint8_t {
    Replace,    // create the file or replace its contents
    CreateNew,  // fail with "File exists" when there is one already
};

std::expected<void, IoError> write_text_file(const std::string& path, std::string_view text,
                                             WriteMode mode = WriteMode::Replace);

// Creates the path's parent folder and every missing folder above it; nothing when the path has
// no parent.
std::expected<void, IoError> create_parent_folders(const std::string& path);

// "{} (os error {})" for an errno value.
std::string os_error_text(int code);

}  // namespace brenvik
