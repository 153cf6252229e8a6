// What the program's entry asks of the system before any mode runs.

#include "platform/system.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/files.hpp"
#include "platform/windows/child_process.hpp"
#include "platform/windows/wide.hpp"

namespace brenvik::platform {
namespace {

TEST(WindowsSystem, TheRuntimeCanBeJoinedAgain) {
    // On a thread of its own, which ends the apartment with it.
    std::thread([] {
        ASSERT_TRUE(init_system_runtime());
        EXPECT_TRUE(init_system_runtime()) << "already in the apartment";
    }).join();
}

// What the console sink and the error report write, as the child that attached writes it.
constexpr char LINE[] = "to the standard error stream";

// Started without a console, as a program of the GUI subsystem is: it joins its parent's.
const bool attach_role = testing_support::add_child_role("console-attach", [](std::string_view) {
    if (!attach_parent_console()) return 1;
    standard_error_stream()->write(std::string(LINE) + "\n");
    return 0;
});

// Starts the child above, as a program started from it would be, and with "attached" also
// reads whether the line reached its console.
const bool parent_role =
    testing_support::add_child_role("console-parent", [](std::string_view expect) {
        const auto attached = testing_support::run_child("console-attach", DETACHED_PROCESS);
        if (expect != "attached") return attached == 1u ? 0 : 1;
        if (attached != 0u) return 1;
        const HANDLE screen =
            CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (screen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &info)) return 2;
        std::wstring text(static_cast<size_t>(info.dwSize.X) * info.dwSize.Y, L' ');
        DWORD read = 0;
        if (!ReadConsoleOutputCharacterW(screen, text.data(), static_cast<DWORD>(text.size()),
                                         COORD{0, 0}, &read))
            return 3;
        text.resize(read);
        return text.find(windows::widen(LINE)) == std::wstring::npos ? 4 : 0;
    });

TEST(WindowsSystem, AProgramStartedFromAConsoleWritesToIt) {
    EXPECT_EQ(testing_support::run_child("console-parent:attached", CREATE_NO_WINDOW), 0u);
}

TEST(WindowsSystem, AProgramStartedWithoutAConsoleAttachesToNone) {
    EXPECT_EQ(testing_support::run_child("console-parent:alone", DETACHED_PROCESS), 0u);
}

}  // namespace
}  // namespace brenvik::platform
