#pragma once
// Opening a folder or a file with the desktop's default handler.

#include <string>

#include "base/error.hpp"

namespace brenvik::platform {

// Hands the path to the desktop's opener and returns without waiting for the program it starts.
// Fails when the opener cannot be started.
Result<void> open_in_file_manager(const std::string& path);

// The same for a text file. Where the system has a plain text editor of its own, that editor
// opens the file when the desktop's opener cannot (no program for the file's type).
Result<void> open_text_file(const std::string& path);

}  // namespace brenvik::platform
