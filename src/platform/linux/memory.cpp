/*
 * Adds up the private clean and dirty memory that the kernel reports for this process and returns
 * it in bytes, failing on a figure it cannot parse.
 */
#include "platform/memory.hpp"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/linux/errno_text.hpp"

namespace brenvik::platform {

Result<uint64_t> private_memory_bytes() {
    std::ifstream in("/proc/self/smaps_rollup");
    if (!in) return make_error(errno_text(errno ? errno : ENOENT));
    uint64_t kib = 0;
    int found = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::string_view v(line);
        // Resident pages that no other process maps.
        if (!v.starts_with("Private_Clean:") && !v.starts_with("Private_Dirty:")) continue;
        v.remove_prefix(v.find(':') + 1);
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        uint64_t n = 0;
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        // Exactly " kB" must follow the digits: for "Private_Dirty:   300 kB", n is 300 and " kB"
        // is left.
        if (ec != std::errc() || std::string_view(end, v.data() + v.size()) != " kB")
            return make_error("unexpected line in /proc/self/smaps_rollup: {}", line);
        kib += n;
        ++found;
    }
    // Both figures are required, so a partial sum is not returned; 12 kB and 300 kB give 319488
    // bytes.
    if (found != 2) return make_error("/proc/self/smaps_rollup has no private memory figures");
    return kib * 1024;
}

}  // namespace brenvik::platform
