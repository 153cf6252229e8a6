// The monitors and adapters of the Linux backend on the test display.
#include <gtest/gtest.h>

#include <cstdlib>

#include "video/devices.hpp"

namespace brenvik::video {
namespace {

TEST(TestDisplay, OnePrimarySdrMonitorAndNoSoftwareAdapterListed) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test display is not running";
    const auto monitors = list_monitors();
    ASSERT_TRUE(monitors) << monitors.error().chain();
    ASSERT_FALSE(monitors->empty());
    const MonitorInfo& primary = monitors->front();
    EXPECT_EQ(primary.width, 1920u);
    EXPECT_EQ(primary.height, 1080u);
    EXPECT_FALSE(primary.hdr_white);  // X11 reports no HDR
    EXPECT_EQ(describe_monitor(primary), primary.name + " 1920x1080");
    auto device = video::create_device(*primary.adapter);
    ASSERT_TRUE(device) << device.error().chain();

    const auto adapters = list_adapters();
    ASSERT_TRUE(adapters);
    for (const auto& a : *adapters) EXPECT_NE(a.name, "CPU (software)");
}

}  // namespace
}  // namespace brenvik::video
