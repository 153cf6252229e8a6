#pragma once
// Broken invariants end the thread that meets them. A panic is thrown as `Panic`; the thread
// wrappers (`Thread`) and `main` catch it, write its message to standard error and end the thread
// (exit status 101 on the main thread). Nothing else catches it.

#include <string>

#include <fmt/format.h>

namespace brenvik {

struct Panic {
    std::string message;
};

[[noreturn]] void panic(std::string message);

template <class... Args>
[[noreturn]] void panicf(fmt::format_string<Args...> format, Args&&... args) {
    panic(fmt::format(format, std::forward<Args>(args)...));
}

// Writes "thread '<name>' panicked: <message>" to standard error.
void report_panic(const char* thread_name, const Panic& p);

// The exit status of a process whose main thread panicked.
inline constexpr int PANIC_EXIT_STATUS = 101;

}  // namespace brenvik
