/*
 * Runs Linux shell commands from a Windows program under Wine, with files in a temporary folder as
 * the way back for their results. The command is wrapped in a script that /bin/sh runs through
 * CreateProcessW; a loop then polls for the status file and reads the output. Paths cross between
 * the two systems through functions that Wine adds to kernel32, and a path comes out empty when
 * such a function is absent or fails.
 */
#include "platform/windows/wine.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "platform/windows/wide.hpp"
#include "support/temp_dir.hpp"

namespace brenvik::testing_support {

namespace {

// Wine's kernel32 translates its paths into the Linux ones.
std::string unix_path(const std::filesystem::path& path) {
    using UnixFileName = char*(CDECL*)(const wchar_t*);
    // Looked up at run time because Windows' own kernel32 has no such export; the static keeps the
    // answer for later calls.
    static const auto to_unix = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!to_unix) return {};
    char* name = to_unix(path.c_str());
    if (!name) return {};
    std::string out(name);
    // Wine allocates the name on the process heap, so it is copied out first and then freed there.
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

// The Windows path of a Linux one.
std::wstring dos_path(const char* path) {
    using DosFileName = wchar_t*(CDECL*)(const char*);
    static const auto to_dos = reinterpret_cast<DosFileName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (!to_dos) return {};
    wchar_t* name = to_dos(path);
    if (!name) return {};
    std::wstring out(name);
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

UnixResult run_unix(const std::string& command, std::chrono::milliseconds limit,
                    const std::function<void()>& while_waiting) {
    // Wine starts Linux programs but gives back neither their output nor their exit status, so
    // a script writes both into files. The status file appears whole, by a rename.
    TempDir dir;
    const std::string out = unix_path(dir.path() / "out");
    const std::string status = unix_path(dir.path() / "status");
    {
        std::ofstream script(dir.path() / "script.sh", std::ios::binary);
        // The parentheses make a subshell: an `exit 3` in the command ends only that, and the
        // script still records 3.
        script << "(" << command << ") >'" << out << "' 2>&1\n"
               << "echo $? >'" << status << ".part' && mv '" << status << ".part' '" << status
               << "'\n";
    }
    std::wstring line = L"\"" + dos_path("/bin/sh") + L"\" \"" +
                        platform::windows::widen(unix_path(dir.path() / "script.sh")) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return {-1, fmt::format("the shell could not be started (error {})", GetLastError())};
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The status is written after the subshell has ended, so once this file exists the output can
    // be read too.
    while (!std::filesystem::exists(dir.path() / "status")) {
        if (std::chrono::steady_clock::now() > deadline) return {-1, read_all(dir.path() / "out")};
        if (while_waiting) while_waiting();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // stoi stops at the line feed that echo adds: "3\n" gives 3.
    return {std::stoi(read_all(dir.path() / "status")), read_all(dir.path() / "out")};
}

}  // namespace brenvik::testing_support
