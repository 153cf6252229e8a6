/*
 * Starts a child program through the Win32 process calls and collects what it writes to its
 * standard output and error. The constructor builds the environment block, creates one pipe for
 * each stream and starts a reader thread on each. The readers append to buffers guarded by a
 * mutex, which out() and err() copy. A successful wait() joins the readers before it returns the
 * exit status, so the text fetched afterwards is complete. The destructor ends a child that is
 * still running.
 */
#include <cwctype>
#include <filesystem>

#include "platform/windows/wide.hpp"
#include "support/child_process_windows.hpp"
#include "support/process.hpp"

namespace brenvik::testing_support {

using platform::windows::narrow;
using platform::windows::widen;

namespace {

// Windows ignores case in variable names, so "Path" and "PATH" must be one key here; otherwise a
// change could add a second entry instead of replacing the first.
struct NoCaseLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [](wchar_t x, wchar_t y) { return std::towupper(x) < std::towupper(y); });
    }
};

// This process's environment with the changes, as the sorted block CreateProcessW takes.
std::wstring environment_block(const EnvChanges& changes) {
    std::map<std::wstring, std::wstring, NoCaseLess> vars;
    const LPWCH current = GetEnvironmentStringsW();
    // The block is a run of null-terminated strings closed by an empty one, which ends the loop.
    for (const wchar_t* entry = current; *entry; entry += wcslen(entry) + 1) {
        const std::wstring text(entry);
        // Entries such as "=C:=C:\dir" have a name that starts with the equals sign.
        const size_t eq = text.find(L'=', 1);
        if (eq == std::wstring::npos) continue;
        // For "=C:=C:\dir" the search from index 1 finds the sign at 3: name "=C:", value
        // "C:\dir".
        vars[text.substr(0, eq)] = text.substr(eq + 1);
    }
    FreeEnvironmentStringsW(current);
    for (const auto& [name, value] : changes) {
        if (value)
            vars[widen(name)] = widen(*value);
        else
            vars.erase(widen(name));
    }
    std::wstring block;
    // Two variables give A=1, null, B=2, null; the null added after the loop closes the block.
    for (const auto& [name, value] : vars) block += name + L"=" + value + L'\0';
    block += L'\0';
    return block;
}

// Ends the whole test program, so callers need no path for going on with handles that were never
// set.
[[noreturn]] void fail(const char* what) {
    fprintf(stderr, "test support: %s failed with %lu\n", what, GetLastError());
    std::abort();
}

}  // namespace

std::wstring quote_command_line(const std::vector<std::string>& argv) {
    std::wstring line;
    for (const std::string& arg : argv) {
        if (!line.empty()) line += L' ';
        const std::wstring w = widen(arg);
        if (!w.empty() && w.find_first_of(L" \t\"") == std::wstring::npos) {
            line += w;
            continue;
        }
        // Backslashes are literal except before a quotation mark, where they pair up.
        line += L'"';
        size_t backslashes = 0;
        for (wchar_t c : w) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            // One backslash before a quotation mark becomes three: two for itself and one to
            // escape the mark.
            line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
            backslashes = 0;
            line += c;
        }
        line.append(2 * backslashes, L'\\');
        line += L'"';
    }
    return line;
}

ChildProcess::ChildProcess(const std::wstring& command_line, const EnvChanges& env,
                           const std::string& working_dir) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_read, out_write, err_read, err_write;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0) ||
        !CreatePipe(&err_read, &err_write, &inherit, 0)) {
        fail("CreatePipe");
    }
    // The child must inherit the write ends only; the read ends stay with this process.
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    // CreateProcessW may write into the command line, so it gets a copy of its own.
    std::wstring line = command_line;
    std::wstring block = environment_block(env);
    const std::wstring dir = widen(working_dir);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        block.data(), dir.empty() ? nullptr : dir.c_str(), &startup, &info)) {
        fail("CreateProcessW");
    }
    CloseHandle(info.hThread);
    CloseHandle(in);
    // Only the child holds the write ends now, so the reads end when it does.
    CloseHandle(out_write);
    CloseHandle(err_write);
    process_ = info.hProcess;
    main_thread_id_ = info.dwThreadId;
    for (auto [pipe, output] : {std::pair{out_read, out_.get()}, std::pair{err_read, err_.get()}}) {
        // Both pipes are drained while the child runs, since a child blocks once a pipe nobody
        // reads is full.
        readers_.emplace_back([pipe, output] {
            char buffer[4096];
            DWORD n = 0;
            while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
                std::lock_guard lock(output->mutex);
                output->text.append(buffer, n);
            }
            CloseHandle(pipe);
        });
    }
}

ChildProcess::~ChildProcess() {
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 255);
        // TerminateProcess returns before the process is gone.
        WaitForSingleObject(process_, INFINITE);
    }
    for (auto& reader : readers_) reader.join();
    CloseHandle(process_);
}

bool ChildProcess::post_quit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Posting fails until the child's main thread has a message queue, so it is retried every 50
    // ms. True means posted, not that the child has quit.
    while (!PostThreadMessageW(main_thread_id_, WM_QUIT, 0, 0)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Sleep(50);
    }
    return true;
}

// On a timeout the child and its readers carry on, so it can be called again.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
    if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
        return std::nullopt;
    for (auto& reader : readers_) reader.join();
    // Leaves the destructor nothing to join a second time.
    readers_.clear();
    DWORD status = 0;
    GetExitCodeProcess(process_, &status);
    return static_cast<int>(status);
}

std::string ChildProcess::out() const {
    std::lock_guard lock(out_->mutex);
    return out_->text;
}

std::string ChildProcess::err() const {
    std::lock_guard lock(err_->mutex);
    return err_->text;
}

ProcessResult run_process(const std::vector<std::string>& argv, const EnvChanges& env,
                          const std::string& working_dir) {
    ChildProcess child(argv, env, working_dir);
    ProcessResult result;
    // INFINITE passes through the cast in wait() unchanged, so this wait has no time limit.
    result.exit_status = child.wait(std::chrono::milliseconds(INFINITE)).value_or(-1);
    result.out = child.out();
    result.err = child.err();
    return result;
}

std::string program_path() {
    // The program is built beside the folder of the test programs.
    std::wstring self(MAX_PATH, L'\0');
    // The call returns the length without the terminating null, which trims the buffer to the
    // path.
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    const std::filesystem::path program =
        std::filesystem::path(self).parent_path() / BRENVIK_BINARY_FROM_TESTS;
    return narrow(program.lexically_normal().wstring()).value();
}

}  // namespace brenvik::testing_support
