// The process's DPI awareness, which this test program takes from the manifest brenvik.exe
// carries: a program that is not per-monitor aware sees a scaled desktop and records it smaller.

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/windows/wine.hpp"

namespace brenvik::platform {
namespace {

TEST(WindowsManifest, MakesTheProcessPerMonitorAwareInVersion2) {
    const DPI_AWARENESS_CONTEXT context = GetThreadDpiAwarenessContext();
    const bool version_2 =
        AreDpiAwarenessContextsEqual(context, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    if (!version_2 && testing_support::running_under_wine())
        GTEST_SKIP() << "Wine 8 ignores the manifest's DPI awareness: it makes every process "
                        "per-monitor aware in version 1, with a manifest or without; version 2 "
                        "needs a Windows machine (WindowsProgram.CarriesItsApplicationManifest "
                        "checks the manifest itself)";
    EXPECT_TRUE(version_2);
    EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(context), DPI_AWARENESS_PER_MONITOR_AWARE);
}

}  // namespace
}  // namespace brenvik::platform
