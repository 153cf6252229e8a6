#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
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

void write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the rest is lost
        p += n;
        left -= static_cast<size_t>(n);
    }
}

class StandardStream final : public OutputStream {
  public:
    explicit StandardStream(int fd) : fd_(fd) {}
    void write(std::string_view bytes) override { write_all(fd_, bytes); }

  private:
    int fd_;
};

class AppendFile final : public OutputFile {
  public:
    AppendFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~AppendFile() override { ::close(fd_); }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    void write(std::string_view bytes) override { write_all(fd_, bytes); }

    bool replaced() override {
        struct stat open_file {};
        struct stat named {};
        if (::fstat(fd_, &open_file) != 0) return false;
        return ::stat(path_.c_str(), &named) != 0 || named.st_dev != open_file.st_dev ||
               named.st_ino != open_file.st_ino;
    }

  private:
    std::string path_;
    int fd_;
};

}  // namespace

Expected<std::string, IoError> read_file(const std::string& path) {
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

Expected<void, IoError> write_file(const std::string& path, std::string_view bytes,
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

Expected<void, IoError> create_folders(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected(io_error(ec.value()));
    return {};
}

std::unique_ptr<OutputStream> standard_error_stream() {
    return std::make_unique<StandardStream>(STDERR_FILENO);
}

std::unique_ptr<OutputStream> standard_output_stream() {
    return std::make_unique<StandardStream>(STDOUT_FILENO);
}

std::unique_ptr<OutputFile> open_output_file(const std::string& path, OpenMode mode) {
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    if (mode == OpenMode::Truncate) flags |= O_TRUNC;
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return nullptr;
    return std::make_unique<AppendFile>(path, fd);
}

}  // namespace brenvik::platform
