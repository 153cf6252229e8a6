#include "platform/memory.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <gtest/gtest.h>

namespace brenvik::platform {
namespace {

TEST(WindowsMemory, ThePrivateWorkingSetIsPartOfTheWorkingSet) {
    const auto bytes = private_memory_bytes();
    ASSERT_TRUE(bytes) << bytes.error().chain();
    PROCESS_MEMORY_COUNTERS counters{};
    ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters));
    // Wine reports 0; on Windows it is part of the working set, which is read after it.
    EXPECT_LE(*bytes, counters.WorkingSetSize);
}

}  // namespace
}  // namespace brenvik::platform
