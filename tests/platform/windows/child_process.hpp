#pragma once
// For tests that need a second process: the test program starts itself again with a role, which
// the child runs before any test and ends with the role's exit code.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/windows/module_path.hpp"
#include "platform/windows/wide.hpp"

namespace brenvik::testing_support {

inline constexpr wchar_t CHILD_ROLE_VARIABLE[] = L"BRENVIK_TEST_CHILD_ROLE";

// A role's name and its argument, "name:argument" in the variable, give the child's exit code.
using ChildRole = std::function<int(std::string_view argument)>;

inline std::map<std::string, ChildRole, std::less<>>& child_roles() {
    static std::map<std::string, ChildRole, std::less<>> roles;
    return roles;
}

// For a namespace-scope constant of a test file: `const bool x = add_child_role("name", ...);`
inline bool add_child_role(std::string name, ChildRole role) {
    child_roles().emplace(std::move(name), std::move(role));
    return true;
}

// Runs before the first test; in a child it runs the role and ends the process.
class ChildRoleEnvironment final : public ::testing::Environment {
  public:
    void SetUp() override {
        const std::string value = platform::windows::environment_variable(CHILD_ROLE_VARIABLE);
        if (value.empty()) return;
        const size_t colon = value.find(':');
        const std::string_view name = std::string_view(value).substr(0, colon);
        const std::string_view argument = colon == std::string::npos
                                              ? std::string_view()
                                              : std::string_view(value).substr(colon + 1);
        const auto role = child_roles().find(name);
        const int code = role == child_roles().end() ? 99 : role->second(argument);
        std::fflush(stdout);
        std::fflush(stderr);
        ExitProcess(static_cast<UINT>(code));
    }
};

inline const bool child_role_environment_added =
    (::testing::AddGlobalTestEnvironment(new ChildRoleEnvironment), true);

// Starts `exe` (this test program when empty) as a child in the role "name:argument" and waits
// for it; its exit code, or none when it could not be started or did not end within a minute.
inline std::optional<DWORD> run_child(const std::string& role, DWORD creation_flags = 0,
                                      std::wstring exe = {}) {
    if (exe.empty()) exe = platform::windows::module_path().value_or(L"");
    // Only the test that starts it (or, in a child, the one its parent ran): the environment
    // ends the child before that test runs.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        test ? std::string(test->test_suite_name()) + "." + test->name() : GTEST_FLAG_GET(filter);
    std::wstring command = L"\"" + exe + L"\" --gtest_filter=" + platform::windows::widen(filter);
    SetEnvironmentVariableW(CHILD_ROLE_VARIABLE, platform::windows::widen(role).c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE,
                                        creation_flags, nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableW(CHILD_ROLE_VARIABLE, nullptr);
    if (!started) return std::nullopt;
    CloseHandle(process.hThread);
    std::optional<DWORD> code;
    DWORD exit_code = 0;
    if (WaitForSingleObject(process.hProcess, 60'000) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(process.hProcess, &exit_code))
        code = exit_code;
    else
        TerminateProcess(process.hProcess, 98);
    CloseHandle(process.hProcess);
    return code;
}

}  // namespace brenvik::testing_support
