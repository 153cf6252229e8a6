/*
 * Raises a panic as an exception and prints a caught one to stderr.
 */
#include "base/panic.hpp"

#include <cstdio>

namespace brenvik {

void panic(std::string message) {
    throw Panic{std::move(message)};
}

void report_panic(const char* thread_name, const Panic& p) {
    // Built whole first, so that a single fwrite carries the line.
    std::string line = fmt::format("thread '{}' panicked: {}\n", thread_name, p.message);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace brenvik
