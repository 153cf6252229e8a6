#include "platform/files.hpp"

#include <fmt/format.h>

namespace brenvik::platform {

IoError file_too_large(std::optional<uint64_t> bytes) {
    if (bytes) return {fmt::format("the file is too large: {} bytes, more than 16 MiB", *bytes)};
    return {"the file is too large: more than 16 MiB"};
}

}  // namespace brenvik::platform
