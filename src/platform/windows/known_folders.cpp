#include "platform/known_folders.hpp"

#include <windows.h>
// After windows.h, which the shell headers need; initguid.h makes the folder ids defined here,
// as no import library has them.
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/windows/wide.hpp"

namespace brenvik::platform {

std::optional<std::string> videos_dir() {
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_Videos, 0, nullptr, &path);
    std::optional<std::string> out;
    if (SUCCEEDED(hr)) out = windows::narrow(path);
    // Released on failure too, as the documentation asks.
    CoTaskMemFree(path);
    return out;
}

std::string user_profile_dir() {
    return windows::environment_variable(L"USERPROFILE");
}

}  // namespace brenvik::platform
