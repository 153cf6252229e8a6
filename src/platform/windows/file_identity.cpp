/*
 * Reads the volume serial number and file index that tell one file from another; the path overload
 * opens the file just long enough to ask the handle overload.
 */
#include "platform/windows/file_identity.hpp"

#include "platform/windows/wide.hpp"

namespace brenvik::platform::windows {

std::optional<FileIdentity> identity_of(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// FILE_FLAG_BACKUP_SEMANTICS lets the open succeed for a folder as well as a file.
std::optional<FileIdentity> identity_of(const std::string& path) {
    // No access asked, every sharing allowed: this disturbs no other holder.
    const HANDLE h =
        CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    auto id = identity_of(h);
    CloseHandle(h);
    return id;
}

}  // namespace brenvik::platform::windows
