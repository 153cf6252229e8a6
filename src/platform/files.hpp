#pragma once
// Files as the system gives them: whole-file reads and writes, folders, and the append-only
// streams the log writes to. Failures carry the system's own message and error number.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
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

// The most `read_file` takes: far more than any configuration, far less than memory.
inline constexpr uint64_t MAX_READ_FILE_BYTES = uint64_t{16} << 20;

// Reads a regular file whole. Anything else (a pipe, a device, a socket; a folder with the
// system's own error) and a file of more than MAX_READ_FILE_BYTES is refused without being read,
// so that neither a writer that never comes nor an endless file can hold the caller.
Expected<std::string, IoError> read_file(const std::string& path);

// The failure of `read_file` for a file larger than MAX_READ_FILE_BYTES; `bytes` when known.
IoError file_too_large(std::optional<uint64_t> bytes);

// The longest name of one file that the system's file systems take (255 bytes on Linux file
// systems, 255 UTF-16 units on NTFS), counted as `file_name_length` counts.
inline constexpr size_t MAX_FILE_NAME_LENGTH = 255;

// The length of the name of one file (no folder) in the unit of MAX_FILE_NAME_LENGTH.
size_t file_name_length(std::string_view name);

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
