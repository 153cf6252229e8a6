#include "platform/threads.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

namespace brenvik::platform {
namespace {

std::string comm(const std::string& task) {
    std::ifstream in("/proc/self/task/" + task + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

TEST(ThreadName, OnlyThreadsOtherThanTheMainOneAreNamed) {
    // The test runs on the process's main thread, whose name is the process's name.
    ASSERT_EQ(::gettid(), ::getpid());
    const std::string process = comm(std::to_string(::getpid()));
    set_thread_name("main");
    EXPECT_EQ(comm(std::to_string(::getpid())), process);

    std::string seen;
    std::thread([&] {
        set_thread_name("a name longer than fifteen bytes");
        seen = comm(std::to_string(::gettid()));
    }).join();
    EXPECT_EQ(seen, "a name longer t");
}

}  // namespace
}  // namespace brenvik::platform
