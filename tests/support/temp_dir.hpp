#pragma once
// A fresh folder under the system's temporary folder, removed with its contents at the end.

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "base/paths.hpp"

namespace brenvik::testing_support {

class TempDir {
  public:
    TempDir() {
        const auto base = std::filesystem::temp_directory_path();
        std::random_device random;
        // create_directory fails on a name that exists, so a folder is never shared.
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto candidate = base / fmt::format("brenvik-test-{:08x}", random());
            std::error_code ec;
            if (std::filesystem::create_directory(candidate, ec)) {
                path_ = std::move(candidate);
                return;
            }
        }
        std::abort();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // UTF-8, as the program holds paths.
    std::string str() const { return utf8_path(path_); }
    // The name's bytes as they are, so tests can make paths that are not valid UTF-8.
    std::string file(const std::string& name) const { return join_path(str(), name); }

  private:
    std::filesystem::path path_;
};

}  // namespace brenvik::testing_support
