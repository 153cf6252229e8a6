#pragma once
// Whole-file reads and writes of UTF-8 text, with failures in the system's form "{} (os error {})"
// (its message and error number) or "stream did not contain valid UTF-8".

#include <expected>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace brenvik {

using platform::IoError;
using platform::WriteMode;

Expected<std::string, IoError> read_text_file(const std::string& path);

Expected<void, IoError> write_text_file(const std::string& path, std::string_view text,
                                        WriteMode mode = WriteMode::Replace);

// Creates the path's parent folder and every missing folder above it; nothing when the path has
// no parent.
Expected<void, IoError> create_parent_folders(const std::string& path);

}  // namespace brenvik
