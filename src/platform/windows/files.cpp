#include "platform/files.hpp"

#include <windows.h>

#include <filesystem>
#include <mutex>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "platform/windows/error_text.hpp"
#include "platform/windows/file_identity.hpp"
#include "platform/windows/wide.hpp"

namespace brenvik::platform {
namespace {

// The flag is true for a missing file and for a missing folder on the way to it, so callers can
// tell absence from other failures.
IoError io_error(DWORD code) {
    return {windows::error_text(code),
            code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND};
}

// Closes its handle on every way out of a function. CreateFileW signals failure with
// INVALID_HANDLE_VALUE and other Win32 calls with null, so both count as no handle.
class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (valid()) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }

  private:
    HANDLE h_;
};

// Every write of a stream goes out whole, as one call per chunk.
bool write_all(HANDLE h, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        // WriteFile takes a 32-bit length, so one call gets at most 1 GiB: 2.5 GiB goes out as 1,
        // 1 and 0.5 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
        // A call that succeeds but writes nothing counts as failure, or the loop would not end.
        if (!WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

class HandleStream final : public OutputStream {
  public:
    HandleStream(HANDLE h, bool owns) : h_(h), owns_(owns) {}
    ~HandleStream() override {
        // The standard handles belong to the process and must outlive the stream, so they come
        // with owns_ false.
        if (owns_) CloseHandle(h_);
    }
    HandleStream(const HandleStream&) = delete;
    HandleStream& operator=(const HandleStream&) = delete;

    void write(std::string_view bytes) override { (void)write_all(h_, bytes); }

  private:
    HANDLE h_;
    bool owns_;
};

class NamedFile final : public OutputFile {
  public:
    NamedFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
    ~NamedFile() override { CloseHandle(h_); }
    NamedFile(const NamedFile&) = delete;
    NamedFile& operator=(const NamedFile&) = delete;

    void write(std::string_view bytes) override { (void)write_all(h_, bytes); }
    // Compares the file behind the handle with the one the path names now. After a rename of the
    // open file the path gives nullopt or another identity, and either differs from open_file. If
    // the handle itself cannot be identified, the answer is false.
    bool replaced() override {
        const auto open_file = windows::identity_of(h_);
        if (!open_file) return false;
        return windows::identity_of(path_) != open_file;
    }

  private:
    HANDLE h_;
    std::string path_;
};

}  // namespace

Expected<std::string, IoError> read_file(const std::string& path) {
    Handle file(CreateFileW(windows::widen(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::unexpected(io_error(GetLastError()));
    // Asked of the open handle: a pipe or a device (CON, NUL) may never end its data.
    const DWORD type = GetFileType(file.get());
    if (type != FILE_TYPE_DISK) {
        if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR)
            return std::unexpected(io_error(GetLastError()));
        return std::unexpected(IoError{type == FILE_TYPE_PIPE ? "not a regular file (a named pipe)"
                                       : type == FILE_TYPE_CHAR
                                           ? "not a regular file (a character device)"
                                           : "not a regular file"});
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) return std::unexpected(io_error(GetLastError()));
    if (static_cast<uint64_t>(size.QuadPart) > MAX_READ_FILE_BYTES)
        return std::unexpected(file_too_large(static_cast<uint64_t>(size.QuadPart)));
    std::string text;
    text.reserve(static_cast<size_t>(size.QuadPart));
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr))
            return std::unexpected(io_error(GetLastError()));
        if (n == 0) break;
        // The file may grow while it is read.
        if (text.size() + n > MAX_READ_FILE_BYTES)
            return std::unexpected(file_too_large(std::nullopt));
        text.append(buffer, n);
    }
    return text;
}

size_t file_name_length(std::string_view name) {
    return utf16_length(name);
}

Expected<void, IoError> write_file(const std::string& path, std::string_view bytes,
                                   WriteMode mode) {
    const DWORD disposition = mode == WriteMode::CreateNew ? CREATE_NEW : CREATE_ALWAYS;
    Handle file(CreateFileW(windows::widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::unexpected(io_error(GetLastError()));
    if (!write_all(file.get(), bytes)) return std::unexpected(io_error(GetLastError()));
    return {};
}

Expected<void, IoError> create_folders(const std::string& path) {
    // Folder by folder from the root; one that exists already is passed over, and a file in the
    // way shows as the next level's "path not found".
    std::filesystem::path partial;
    DWORD last = ERROR_SUCCESS;
    for (const auto& part : fs_path(path)) {
        partial /= part;
        if (!partial.has_relative_path() || part == L"." || part == L"..") continue;
        last = CreateDirectoryW(partial.c_str(), nullptr) ? ERROR_SUCCESS : GetLastError();
        if (last != ERROR_SUCCESS && last != ERROR_ALREADY_EXISTS)
            return std::unexpected(io_error(last));
    }
    if (last == ERROR_ALREADY_EXISTS) {
        const DWORD attributes = GetFileAttributesW(partial.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return std::unexpected(io_error(ERROR_ALREADY_EXISTS));
    }
    return {};
}

std::unique_ptr<OutputStream> standard_error_stream() {
    return std::make_unique<HandleStream>(GetStdHandle(STD_ERROR_HANDLE), false);
}

std::unique_ptr<OutputStream> standard_output_stream() {
    return std::make_unique<HandleStream>(GetStdHandle(STD_OUTPUT_HANDLE), false);
}

std::unique_ptr<OutputFile> open_output_file(const std::string& path, OpenMode mode) {
    // Appending with FILE_APPEND_DATA only: every write lands at the end, as O_APPEND does.
    const DWORD access = mode == OpenMode::Append ? FILE_APPEND_DATA : GENERIC_WRITE;
    // OPEN_ALWAYS keeps what the file holds; CREATE_ALWAYS empties it.
    const DWORD disposition = mode == OpenMode::Append ? OPEN_ALWAYS : CREATE_ALWAYS;
    // Sharing deletion lets others rename or delete the file while it is open, the case that
    // replaced() detects.
    const HANDLE h = CreateFileW(windows::widen(path).c_str(), access,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<NamedFile>(h, path);
}

}  // namespace brenvik::platform
