#include "platform/pending_file.hpp"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/windows/error_text.hpp"
#include "platform/windows/file_identity.hpp"
#include "platform/windows/wide.hpp"

namespace brenvik::platform {

namespace {

// A held file carries a byte-range lock far beyond any clip's end: the lock goes with the
// process, however it ends, so a file nobody holds was left behind by a process that is gone.
constexpr DWORD HOLD_OFFSET_HIGH = 0x7FFFFFFF;

// Small pieces are gathered into one buffer of this size, so that each write call moves a lot.
constexpr size_t GATHER_BYTES = 1 << 20;
constexpr size_t LARGEST_CALL = 1u << 30;

Result<void> write_all(HANDLE h, const uint8_t* data, size_t size) {
    while (size > 0) {
        DWORD put = 0;
        if (!WriteFile(h, data, static_cast<DWORD>(std::min(size, LARGEST_CALL)), &put, nullptr))
            return make_error("the file could not be written: {}",
                              windows::error_text(GetLastError()));
        if (put == 0) return make_error("the file could not be written: nothing was taken");
        data += put;
        size -= put;
    }
    return {};
}

bool lock_hold(HANDLE h) {
    OVERLAPPED at{};
    at.OffsetHigh = HOLD_OFFSET_HIGH;
    return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

class HeldFile final : public PendingFile {
  public:
    HeldFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
    ~HeldFile() override { CloseHandle(h_); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    Result<void> write(std::span<const std::span<const uint8_t>> pieces) override {
        std::vector<uint8_t> gathered;
        gathered.reserve(GATHER_BYTES);
        for (const std::span<const uint8_t> piece : pieces) {
            if (gathered.size() + piece.size() > GATHER_BYTES && !gathered.empty()) {
                BRENVIK_TRY(write_all(h_, gathered.data(), gathered.size()));
                gathered.clear();
            }
            if (piece.size() >= GATHER_BYTES) {
                BRENVIK_TRY(write_all(h_, piece.data(), piece.size()));
            } else {
                gathered.insert(gathered.end(), piece.begin(), piece.end());
            }
        }
        return write_all(h_, gathered.data(), gathered.size());
    }

    Result<void> commit(const std::string& target) override {
        if (!FlushFileBuffers(h_))
            return make_error("the file could not be flushed: {}",
                              windows::error_text(GetLastError()));
        // Write-through: the rename is on the disk when the call returns.
        if (!MoveFileExW(windows::widen(path_).c_str(), windows::widen(target).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return make_error("the file could not be renamed: {}",
                              windows::error_text(GetLastError()));
        path_ = target;
        return {};
    }

  private:
    HANDLE h_;
    std::string path_;
};

}  // namespace

Result<std::unique_ptr<PendingFile>> PendingFile::create(const std::string& path) {
    // Shared for reading, writing and renaming, so that the writer may open it by its path and
    // the commit may rename it while it is held.
    const HANDLE h = CreateFileW(windows::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return make_error("the file could not be created: {}", windows::error_text(GetLastError()));
    if (!lock_hold(h)) {
        const DWORD error = GetLastError();
        CloseHandle(h);
        return make_error("the file could not be locked: {}", windows::error_text(error));
    }
    // A cleanup of another process may have taken the new file for a left-over and removed it
    // before the lock was in place; then the path no longer names it.
    const auto held = windows::identity_of(h);
    if (!held || windows::identity_of(path) != held) {
        CloseHandle(h);
        return make_error("the file was removed by another process while it was made");
    }
    return std::make_unique<HeldFile>(h, path);
}

bool remove_abandoned_file(const std::string& path) {
    const std::wstring wide = windows::widen(path);
    const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // Held by a running process: its lock refuses ours.
    const bool abandoned = lock_hold(h);
    CloseHandle(h);
    return abandoned && DeleteFileW(wide.c_str()) != 0;
}

}  // namespace brenvik::platform
