// The application manifest brenvik.exe carries, read back from the file as the loader reads it.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/windows/wide.hpp"
#include "support/process.hpp"

namespace brenvik {
namespace {

std::string manifest_of(const std::string& program) {
    const HMODULE module =
        LoadLibraryExW(platform::windows::widen(program).c_str(), nullptr,
                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) {
        ADD_FAILURE() << "cannot load " << program << ": " << GetLastError();
        return {};
    }
    std::string text;
    // Resource 1 of RT_MANIFEST (24) is the one the loader takes for a program.
    if (const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        const HGLOBAL loaded = LoadResource(module, found);
        const auto* bytes = static_cast<const char*>(LockResource(loaded));
        if (bytes) text.assign(bytes, SizeofResource(module, found));
    }
    FreeLibrary(module);
    return text;
}

TEST(WindowsProgram, CarriesItsApplicationManifest) {
    const std::string manifest = manifest_of(testing_support::program_path());
    ASSERT_FALSE(manifest.empty()) << "brenvik.exe has no manifest resource";
    // Each setting is an element of its own namespace, which the loader matches exactly.
    const char* const settings[] = {
        R"(<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">)"
        R"(PerMonitorV2</dpiAwareness>)",
        R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm)"
        R"(</dpiAware>)",
        // Windows 10 and 11.
        R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",
        R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
        R"(publicKeyToken="6595b64144ccf1df")",
    };
    for (const char* setting : settings)
        EXPECT_NE(manifest.find(setting), std::string::npos) << setting;
}

}  // namespace
}  // namespace brenvik
