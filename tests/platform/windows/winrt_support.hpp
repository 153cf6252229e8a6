#pragma once
// For the tests of the backend's Windows Runtime parts: the apartment the program's entry gives
// its main thread.

#include <windows.h>
// After windows.h, which it needs.
#include <roapi.h>

#include <gtest/gtest.h>

namespace brenvik::testing_support {

// The calling thread joins the multithreaded apartment, as the program's main thread does.
inline void enter_windows_runtime() {
    ASSERT_TRUE(SUCCEEDED(RoInitialize(RO_INIT_MULTITHREADED)));
}

}  // namespace brenvik::testing_support
