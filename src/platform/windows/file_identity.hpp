#pragma once
// Which file a handle or a path names: the volume and the file index.

#include <windows.h>

#include <optional>
#include <string>

namespace brenvik::platform::windows {

struct FileIdentity {
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(HANDLE file);
// Of the file the path names now; nullopt when there is none.
std::optional<FileIdentity> identity_of(const std::string& path);

}  // namespace brenvik::platform::windows
