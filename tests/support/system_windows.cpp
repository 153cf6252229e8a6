// The Windows side of the test support's system calls.

#include <io.h>
#include <stdlib.h>
#include <windows.h>

#include "platform/windows/error_text.hpp"

#include "support/environment.hpp"
#include "support/file_size_limit.hpp"
#include "support/open_files.hpp"
#include "support/os_errors.hpp"

namespace brenvik::testing_support {

const char* const APP_DATA_VARIABLE = "APPDATA";

void set_env(const std::string& name, const char* value) {
    // An empty value removes the variable; the C runtime's copy and the process's change together.
    _putenv_s(name.c_str(), value ? value : "");
}

std::string rename_onto_folder_error() {
    return platform::windows::error_text(ERROR_ACCESS_DENIED);
}

int open_fd_count() {
    // The C runtime's descriptors, which FFmpeg's file protocol opens: Wine counts no handles
    // (GetProcessHandleCount gives 0). 2048 is the runtime's limit.
    int n = 0;
    for (int fd = 0; fd < 2048; ++fd)
        if (_get_osfhandle(fd) != -1) ++n;
    return n;
}

std::unique_ptr<FileSizeLimit> limit_file_size(uint64_t) {
    return nullptr;
}

}  // namespace brenvik::testing_support
