#pragma once
// Whole files written and read back byte for byte, for fixtures.

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "base/paths.hpp"

namespace brenvik::testing_support {

inline void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream(fs_path(path), std::ios::binary) << bytes;
}

// Empty when the file cannot be read.
inline std::string read_file(const std::string& path) {
    std::ifstream in(fs_path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace brenvik::testing_support
