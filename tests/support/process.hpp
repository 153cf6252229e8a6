#pragma once
// Runs a program to its end and collects its exit status and output, for whole-program tests.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brenvik::testing_support {

struct ProcessResult {
    int exit_status = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// `env` entries are added to (or, with an empty optional, removed from) the current environment.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& env = {},
                          const std::string& working_dir = {});

// The path of the program binary under test.
#ifdef _WIN32
std::string program_path();
#else
inline std::string program_path() {
    return BRENVIK_BINARY;
}
#endif

}  // namespace brenvik::testing_support
