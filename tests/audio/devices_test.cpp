// Resolving a source's selector to an endpoint.

#include <gtest/gtest.h>

#include "audio/devices.hpp"
#include "fake_audio.hpp"

namespace brenvik::audio {
namespace {

using fakes::FakeSystem;

// An absent selector leads to the default render endpoint, while a text is looked for inside the
// capture names. Where several names match, list order decides: "usb" fits both usb1 and usb2, and
// usb1 comes first.
TEST(FindDevice, MatchesNamesInAnyCase) {
    FakeSystem system;
    system.captures = {{"Built-in Microphone", "builtin"}, {"Microphone (USB Audio)", "usb1"},
                       {"Second USB headset", "usb2"},     {std::nullopt, "nameless"},
                       {"MIKROFON ÄNDERUNG", "umlaut"},    {"\u039F\u0394\u039F\u03A3", "sigma"}};
    struct Case {
        std::optional<std::string> selector;
        std::string id;  // empty: an error
    };
    // Capital sigma at the end of a word lowercases to the final form U+03C2, so a selector
    // spelled with U+03C3 there finds nothing, while the final form and the capitals do.
    const Case cases[] = {
        {std::nullopt, "speakers"},
        {std::string(), "builtin"},
        {"usb", "usb1"},
        {"USB AUDIO", "usb1"},
        {"headset", "usb2"},
        {"unnamed", "nameless"},
        {"mikrofon änderung", "umlaut"},
        {"\u03BF\u03B4\u03BF\u03C3", ""},
        {"\u03BF\u03B4\u03BF\u03C2", "sigma"},
        {"\u039F\u0394\u039F\u03A3", "sigma"},
        {"webcam", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector.value_or("(absent)"));
        auto endpoint = find_device(system, c.selector);
        if (c.id.empty()) {
            ASSERT_FALSE(endpoint);
            // Dereferencing the selector is valid here because the one case without a selector
            // expects an endpoint.
            EXPECT_EQ(endpoint.error().message(),
                      fmt::format("no capture device named \"{}\"", *c.selector));
        } else {
            ASSERT_TRUE(endpoint) << endpoint.error().chain();
            EXPECT_EQ(*(*endpoint)->id(), c.id);
        }
    }
}

TEST(DeviceName, UnreadableNameIsUnnamedDevice) {
    fakes::FakeEndpoint named({"Headset", "h"});
    fakes::FakeEndpoint nameless({std::nullopt, "n"});
    fakes::FakeEndpoint empty({std::string(), "e"});
    EXPECT_EQ(device_name(named), "Headset");
    EXPECT_EQ(device_name(nameless), "unnamed device");
    // Only a missing name is replaced; an empty one is passed on as it is.
    EXPECT_EQ(device_name(empty), "");
}

}  // namespace
}  // namespace brenvik::audio
