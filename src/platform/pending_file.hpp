#pragma once
// A new file written under a name of its own and given its real name only once it is on disk,
// so that the real name never shows a partial file, whatever happens to the process or the
// machine meanwhile.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/error.hpp"

namespace brenvik::platform {

class PendingFile {
  public:
    // Creates the file at `path`, which must not exist, and holds it as in use by this process
    // until the object goes; other writers may open it by its path meanwhile.
    static Result<std::unique_ptr<PendingFile>> create(const std::string& path);
    virtual ~PendingFile() = default;

    // Writes the pieces one after the other, from where the last write ended (at first, the
    // file's start).
    virtual Result<void> write(std::span<const std::span<const uint8_t>> pieces) = 0;

    // Flushes everything written to the file (through any handle) to the disk, renames it to
    // `target`, replacing a file of that name, and flushes the folder so that the new name
    // survives a power loss. The caller removes the file when this fails.
    virtual Result<void> commit(const std::string& target) = 0;
};

// Removes the file at `path` unless a `PendingFile` of a running process holds it; true when it
// was removed.
bool remove_abandoned_file(const std::string& path);

}  // namespace brenvik::platform
