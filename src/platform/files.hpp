#pragma once
// Files as the system gives them: whole-file reads and writes, folders, and the append-only
// streams the log writes to. Failures carry the system's own message and error number.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace brenvik::platform {

// Kept beside `Error` because callers branch on a missing file (the configuration's default text
// stands in for it); `Error` is made from it where the two meet.
struct IoError {
    std::string message;
    bool not_found = false;  // the file or a folder on its path does not exist
};

Expected<std::string, IoError> read_file(const std::string& path);

enum class WriteMode : uint8_t {
    Replace,    // create the file or replace its contents
    CreateNew,  // fail with the system's "file exists" error when there is one already
};

Expected<void, IoError> write_file(const std::string& path, std::string_view bytes, WriteMode mode);

// Creates the folder and every missing folder above it.
Expected<void, IoError> create_folders(const std::string& path);

// Takes whole lines; a failed write loses that line only. Any thread, one at a time.
class OutputStream {
  public:
    virtual ~OutputStream() = default;
    virtual void write(std::string_view bytes) = 0;
};

// The process's standard error and output, as the system has them when called (a program of the
// Windows GUI subsystem gets them only when it joins a console); never fail.
std::unique_ptr<OutputStream> standard_error_stream();
std::unique_ptr<OutputStream> standard_output_stream();

// A file opened for appending, which knows whether its path still names it.
class OutputFile : public OutputStream {
  public:
    // True when the path no longer names the open file (it was deleted, or another file took its
    // place); false also when that cannot be told.
    virtual bool replaced() = 0;
};

enum class OpenMode : uint8_t { Append, Truncate };

// Opens a file for appending, created when missing and emptied first for Truncate; null when it
// cannot be opened.
std::unique_ptr<OutputFile> open_output_file(const std::string& path, OpenMode mode);

}  // namespace brenvik::platform
