// The POSIX side of the test support's system calls.

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "support/environment.hpp"
#include "support/file_size_limit.hpp"
#include "support/open_files.hpp"
#include "support/os_errors.hpp"

namespace brenvik::testing_support {

const char* const APP_DATA_VARIABLE = "XDG_CONFIG_HOME";

void set_env(const std::string& name, const char* value) {
    // Null removes the variable, while an empty string sets it to empty; the 1 replaces a value
    // already there.
    value ? ::setenv(name.c_str(), value, 1) : ::unsetenv(name.c_str());
}

namespace {

class PosixFileSizeLimit : public FileSizeLimit {
  public:
    explicit PosixFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // A write past the limit raises SIGXFSZ, which ends the process by default. Ignored, the
        // write fails with EFBIG instead and the code under test sees an error.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit drops. Lowering the hard one too would keep an unprivileged process
        // from raising it again in the destructor.
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~PosixFileSizeLimit() override {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }

  private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

}  // namespace

std::string rename_onto_folder_error() {
    return "Is a directory (os error 21)";
}

// The iterator's own descriptor on the folder is counted too, so compare two counts rather than
// trusting one as absolute.
int open_fd_count() {
    int n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

std::unique_ptr<FileSizeLimit> limit_file_size(uint64_t bytes) {
    return std::make_unique<PosixFileSizeLimit>(static_cast<rlim_t>(bytes));
}

}  // namespace brenvik::testing_support
