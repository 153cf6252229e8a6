// Whole-file reads of what is no file on a disk: a pipe or a device may never end its data.

#include "platform/files.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/windows/wide.hpp"

namespace brenvik::platform {
namespace {

TEST(WindowsFiles, OnlyFilesOnADiskAreRead) {
    // A server end that no one ever writes to: reading it from the client end would wait for good.
    const std::string pipe_name =
        "\\\\.\\pipe\\brenvik-files-test-" + std::to_string(GetCurrentProcessId());
    const HANDLE server = CreateNamedPipeW(windows::widen(pipe_name).c_str(), PIPE_ACCESS_DUPLEX,
                                           PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    struct Case {
        std::string path, error;
    };
    const Case cases[] = {
        {pipe_name, "not a regular file (a named pipe)"},
        {"NUL", "not a regular file (a character device)"},
    };
    for (const auto& c : cases) {
        const auto text = read_file(c.path);
        ASSERT_FALSE(text) << c.path;
        EXPECT_EQ(text.error().message, c.error) << c.path;
        EXPECT_FALSE(text.error().not_found);
    }
    CloseHandle(server);
}

}  // namespace
}  // namespace brenvik::platform
