#include "platform/pending_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

#include "base/paths.hpp"
#include "platform/linux/errno_text.hpp"

namespace brenvik::platform {

namespace {

// A held file is one with an exclusive flock on it: the lock goes with the process, however it
// ends, so a file that nobody holds was left behind by a process that is gone.

// True when `path` names the regular file open at `fd`.
bool names_this_file(int fd, const std::string& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::lstat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

Result<void> sync_folder(const std::string& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return make_error("the folder could not be flushed: {}", errno_text(errno));
    const int rc = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (rc != 0) return make_error("the folder could not be flushed: {}", errno_text(error));
    return {};
}

class LockedFile final : public PendingFile {
  public:
    LockedFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~LockedFile() override { ::close(fd_); }

    // Gathered writes: the kernel copies straight from the pieces. Each step's bytes are sent on
    // to the disk at once, so that the flush of the commit finds little left to wait for.
    Result<void> write(std::span<const std::span<const uint8_t>> pieces) override {
        std::vector<iovec> batch;
        batch.reserve(std::min<size_t>(pieces.size(), IOV_MAX));
        size_t next = 0;  // the first piece not wholly written
        size_t done = 0;  // bytes of it already written
        while (next < pieces.size()) {
            batch.clear();
            size_t bytes = 0;
            for (size_t i = next;
                 i < pieces.size() && batch.size() < IOV_MAX && bytes < WRITEBACK_STEP; ++i) {
                const size_t skip = i == next ? done : 0;
                if (pieces[i].size() == skip) continue;
                batch.push_back(
                    {const_cast<uint8_t*>(pieces[i].data()) + skip, pieces[i].size() - skip});
                bytes += pieces[i].size() - skip;
            }
            if (batch.empty()) break;
            const ssize_t put = ::writev(fd_, batch.data(), static_cast<int>(batch.size()));
            if (put < 0) {
                if (errno == EINTR) continue;
                return make_error("the file could not be written: {}", errno_text(errno));
            }
            if (put == 0) return make_error("the file could not be written: nothing was taken");
            start_writeback(static_cast<uint64_t>(put));
            auto left = static_cast<size_t>(put);
            while (next < pieces.size() && left >= pieces[next].size() - done) {
                left -= pieces[next].size() - done;
                done = 0;
                ++next;
            }
            done += left;
        }
        return {};
    }

    Result<void> commit(const std::string& target) override {
        if (::fsync(fd_) != 0)
            return make_error("the file could not be flushed: {}", errno_text(errno));
        if (::rename(path_.c_str(), target.c_str()) != 0)
            return make_error("the file could not be renamed: {}", errno_text(errno));
        path_ = target;
        return sync_folder(parent_path(target));
    }

  private:
    static constexpr size_t WRITEBACK_STEP = 8 << 20;

    // Only a start: a failure here shows again in the commit's flush.
    void start_writeback(uint64_t more) {
        written_ += more;
        if (written_ - sent_ < WRITEBACK_STEP) return;
        ::sync_file_range(fd_, static_cast<off_t>(sent_), static_cast<off_t>(written_ - sent_),
                          SYNC_FILE_RANGE_WRITE);
        sent_ = written_;
    }

    int fd_;
    std::string path_;
    uint64_t written_ = 0;
    uint64_t sent_ = 0;  // bytes handed to the disk's writeback
};

}  // namespace

Result<std::unique_ptr<PendingFile>> PendingFile::create(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return make_error("the file could not be created: {}", errno_text(errno));
    // A cleanup of another process may have taken the new file for a left-over and removed it
    // before the lock was in place; then the path no longer names it.
    if (::flock(fd, LOCK_EX) != 0) {
        const int error = errno;
        ::close(fd);
        return make_error("the file could not be locked: {}", errno_text(error));
    }
    if (!names_this_file(fd, path)) {
        ::close(fd);
        return make_error("the file was removed by another process while it was made");
    }
    return std::make_unique<LockedFile>(fd, path);
}

bool remove_abandoned_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    bool removed = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && names_this_file(fd, path))
        removed = ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

}  // namespace brenvik::platform
