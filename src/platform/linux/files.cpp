/*
 * Reads and writes whole files, creates folders and hands out output streams over POSIX
 * descriptors. Whole-file calls hold their descriptor in a guard that closes it on every return
 * path, and turn errno into an IoError that singles out a missing file. The stream objects report
 * no write errors: their shared write loop gives up at the first real failure. An opened output
 * file can also tell whether its path still leads to the file it holds.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/linux/errno_text.hpp"

namespace brenvik::platform {
namespace {

IoError io_error(int code) {
    // The flag is true for ENOENT alone, so callers can tell a missing file from one that exists
    // but can't be used.
    return {errno_text(code), code == ENOENT};
}

std::string not_regular_text(mode_t mode) {
    const char* kind = S_ISFIFO(mode)   ? " (a named pipe)"
                       : S_ISCHR(mode)  ? " (a character device)"
                       : S_ISBLK(mode)  ? " (a block device)"
                       : S_ISSOCK(mode) ? " (a socket)"
                                        : "";
    return std::string("not a regular file") + kind;
}

// Sole owner of a descriptor; copying is deleted because two owners would close the same number
// twice.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Leaves -1 behind, which makes the destructor skip its close.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// A write may take only part of the bytes, so the loop moves on by what was accepted: 10 bytes
// with 4 taken leaves 6 for the next call.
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

// Borrows its descriptor and never closes it, since standard output and error belong to the whole
// process.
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

    // Compares device and inode of the open descriptor with those the path leads to now. After a
    // rename or deletion the path gives another inode or none, and both count as replaced; if the
    // open file itself can't be queried, the answer is false.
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
    // Without O_NONBLOCK the open of a FIFO waits for a writer that may never come.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return std::unexpected(io_error(errno));
    // Asked of the open file, so that nothing put in its place after a check can be read.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(io_error(errno));
    // Linux lets a directory be opened read-only, so it has to be turned away here.
    if (S_ISDIR(st.st_mode)) return std::unexpected(io_error(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(IoError{not_regular_text(st.st_mode)});
    if (static_cast<uint64_t>(st.st_size) > MAX_READ_FILE_BYTES)
        return std::unexpected(file_too_large(static_cast<uint64_t>(st.st_size)));
    // Non-blocking mode was needed only for the open; the reads below run on a descriptor in
    // normal mode.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(io_error(errno));
    std::string text;
    // Only a hint that saves reallocations; the loop reads until end of file, whatever size was
    // reported.
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_error(errno));
        }
        if (n == 0) break;
        // A file may grow while it is read, and some report no size at all.
        if (text.size() + static_cast<std::size_t>(n) > MAX_READ_FILE_BYTES)
            return std::unexpected(file_too_large(std::nullopt));
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// Counts bytes, not characters, as Linux file name limits do: "é" in UTF-8 counts as 2.
size_t file_name_length(std::string_view name) {
    return name.size();
}

Expected<void, IoError> write_file(const std::string& path, std::string_view bytes,
                                   WriteMode mode) {
    // O_NONBLOCK: a named pipe in the file's place would hold the open until a reader came; a
    // regular file ignores it.
    const int flags = mode == WriteMode::CreateNew ? O_EXCL : O_TRUNC;
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | flags, 0666));
    if (fd.get() < 0) return std::unexpected(io_error(errno));
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_error(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Closed by hand because close can report a write error that came late, which the destructor
    // would drop. The release comes first so that the destructor doesn't close the number again.
    if (::close(fd.release()) != 0) return std::unexpected(io_error(errno));
    return {};
}

Expected<void, IoError> create_folders(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // Folders that already exist set no error, so repeating the call succeeds.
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
    // With O_APPEND each write lands at the current end of the file, even if something else has
    // extended or truncated it meanwhile.
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    if (mode == OpenMode::Truncate) flags |= O_TRUNC;
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return nullptr;
    return std::make_unique<AppendFile>(path, fd);
}

}  // namespace brenvik::platform
