#include "platform/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "platform/linux/errno_text.hpp"

namespace brenvik::platform {
namespace {

IoError io_error(int code) {
    return {errno_text(code), code == ENOENT};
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

class FdStream final : public OutputStream {
  public:
    FdStream(int fd, bool owns) : fd_(fd), owns_(owns) {}
    ~FdStream() override {
        if (owns_) ::close(fd_);
    }
    FdStream(const FdStream&) = delete;
    FdStream& operator=(const FdStream&) = delete;

    void write(std::string_view bytes) override {
        const char* p = bytes.data();
        size_t left = bytes.size();
        while (left > 0) {
            const ssize_t n = ::write(fd_, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            p += n;
            left -= static_cast<size_t>(n);
        }
    }

  private:
    int fd_;
    bool owns_;
};

}  // namespace

std::expected<std::string, IoError> read_file(const std::string& path) {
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
    return text;
}

std::expected<void, IoError> write_file(const std::string& path, std::string_view bytes,
                                        WriteMode mode) {
    const int flags = mode == WriteMode::CreateNew ? O_EXCL : O_TRUNC;
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666));
    if (fd.get() < 0) return std::unexpected(io_error(errno));
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_error(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd.release()) != 0) return std::unexpected(io_error(errno));
    return {};
}

std::expected<void, IoError> create_folders(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected(io_error(ec.value()));
    return {};
}

std::unique_ptr<OutputStream> standard_error_stream() {
    return std::make_unique<FdStream>(STDERR_FILENO, false);
}

std::unique_ptr<OutputStream> open_output_file(const std::string& path, OpenMode mode) {
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    if (mode == OpenMode::Truncate) flags |= O_TRUNC;
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return nullptr;
    return std::make_unique<FdStream>(fd, true);
}

}  // namespace brenvik::platform
