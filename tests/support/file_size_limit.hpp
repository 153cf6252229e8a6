#pragma once
// Lowers this process's file-size limit while the object lives, so that a write beyond it fails
// whatever the user's rights (EFBIG instead of SIGXFSZ).

#include <cstdint>
#include <memory>

namespace brenvik::testing_support {

class FileSizeLimit {
  public:
    virtual ~FileSizeLimit() = default;
};

// nullptr where the system has no such limit (Windows).
std::unique_ptr<FileSizeLimit> limit_file_size(uint64_t bytes);

}  // namespace brenvik::testing_support
