// Opening files and folders through the shell; the Notepad it starts shares the desktop with the
// other tests here. Under Wine no program is associated with an unknown file type, so the
// Notepad fallback can be seen there.

#include "platform/open.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/windows/desktop/window_search.hpp"
#include "platform/windows/error_text.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/wine.hpp"
#include "support/temp_dir.hpp"

namespace brenvik::platform {
namespace {

TEST(WindowsOpen, FailuresCarryTheReason) {
    testing_support::TempDir dir;
    const std::string missing = dir.file("missing.txt");
    auto opened = open_in_file_manager(missing);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), windows::error_text(ERROR_FILE_NOT_FOUND));

    for (const auto open : {open_in_file_manager, open_text_file}) {
        auto nothing = open("");
        ASSERT_FALSE(nothing);
        EXPECT_EQ(nothing.error().message(), "there is no path to open");
    }
}

TEST(WindowsOpen, ATextFileOfNoKnownTypeOpensInNotepad) {
    // Windows asks which program to take, which needs a human.
    if (!testing_support::running_under_wine()) GTEST_SKIP() << "Windows asks for a program";
    testing_support::TempDir dir;
    const std::string name = "settings.brenvik-test";
    const std::string path = dir.file(name);
    ASSERT_TRUE(CloseHandle(CreateFileW(windows::widen(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)));
    auto opened = open_in_file_manager(path);
    ASSERT_FALSE(opened);  // the shell alone cannot
    ASSERT_TRUE(open_text_file(path)) << open_text_file(path).error().chain();

    const std::wstring wide_name = windows::widen(name);
    const HWND notepad = testing_support::wait_for_window(
        [&](const std::wstring& title) { return title.find(wide_name) != std::wstring::npos; });
    ASSERT_NE(notepad, nullptr);
    EXPECT_NE(testing_support::window_text(notepad).find(L"Notepad"), std::wstring::npos);
    DWORD process_id = 0;
    GetWindowThreadProcessId(notepad, &process_id);
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, process_id);
    PostMessageW(notepad, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForSingleObject(process, 20'000), WAIT_OBJECT_0);
    CloseHandle(process);
}

}  // namespace
}  // namespace brenvik::platform
