#include "config/text_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "base/paths.hpp"
#include "base/text.hpp"

namespace brenvik {
namespace {

IoError io_error(int code) {
    return {os_error_text(code), code == ENOENT};
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

}  // namespace

std::string os_error_text(int code) {
    char buffer[256];
    const char* text = strerror_r(code, buffer, sizeof buffer);  // GNU form
    return fmt::format("{} (os error {})", text, code);
}

std::expected<std::string, IoError> read_text_file(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(io_error(errno));
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_error(errno));  // EISDIR for a folder
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (!is_valid_utf8(text)) return std::unexpected(IoError{"stream did not contain valid UTF-8"});
    return text;
}

std::expected<void, IoError> write_text_file(const std::string& path, std::string_view text,
                                             WriteMode mode) {
    const int flags = mode == WriteMode::CreateNew ? O_EXCL : O_TRUNC;
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666));
    if (fd.get() < 0) return std::unexpected(io_error(errno));
    while (!text.empty()) {
        const ssize_t n = ::write(fd.get(), text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_error(errno));
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd.release()) != 0) return std::unexpected(io_error(errno));
    return {};
}

std::expected<void, IoError> create_parent_folders(const std::string& path) {
    const std::string parent = parent_path(path);
    if (parent.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(io_error(ec.value()));
    return {};
}

}  // namespace brenvik
