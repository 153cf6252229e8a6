// The Windows side of the test support's system calls.

#include <stdlib.h>

#include "support/environment.hpp"
#include "support/file_size_limit.hpp"

namespace brenvik::testing_support {

const char* const APP_DATA_VARIABLE = "APPDATA";

void set_env(const std::string& name, const char* value) {
    // An empty value removes the variable; the C runtime's copy and the process's change together.
    _putenv_s(name.c_str(), value ? value : "");
}

std::unique_ptr<FileSizeLimit> limit_file_size(uint64_t) {
    return nullptr;
}

}  // namespace brenvik::testing_support
