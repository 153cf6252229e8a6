// Monitor order and monitor text.

#include <gtest/gtest.h>

#include "video/devices.hpp"

namespace brenvik::video {
namespace {

// Builds monitor descriptions by hand and checks the list made from them: its order, the fields
// carried over from adapter and output, and the text and white level shown for a monitor. Outputs
// start as 1920x1080 rectangles at a given corner, are grouped per adapter and pass through
// monitors_from; the order cases then reduce the result to names. No real display is queried.
platform::OutputDesc output(std::string name, int32_t left, int32_t top, bool attached = true) {
    platform::OutputDesc o;
    o.device_name = std::move(name);
    o.attached_to_desktop = attached;
    o.left = left;
    o.top = top;
    o.right = left + 1920;
    o.bottom = top + 1080;
    return o;
}

std::vector<std::string> names(const std::vector<MonitorInfo>& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.name);
    return out;
}

TEST(MonitorList, PrimaryIsSwappedToTheFront) {
    struct Case {
        std::vector<std::vector<platform::OutputDesc>> adapters;
        std::vector<std::string> expected;
    };
    // The second case separates a swap from a move to the front: moving C would give C, A, B, D,
    // while the swap gives C, B, A, D.
    const Case cases[] = {
        // primary first: unchanged
        {{{output("A", 0, 0), output("B", 1920, 0)}}, {"A", "B"}},
        // third of four: swapped with the first, the others stay
        {{{output("A", -1920, 0), output("B", 1920, 0), output("C", 0, 0), output("D", 3840, 0)}},
         {"C", "B", "A", "D"}},
        // no output at the origin: enumeration order
        {{{output("A", 10, 0), output("B", 1930, 0)}}, {"A", "B"}},
        // the last output at the origin wins; outputs of several adapters are one list
        {{{output("A", 0, 0)}, {output("B", 100, 0), output("C", 0, 0)}}, {"C", "B", "A"}},
        // detached outputs contribute nothing, an adapter without outputs neither
        {{{output("A", 1920, 0), output("X", 0, 0, false)}, {}, {output("B", 0, 0)}}, {"B", "A"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        std::vector<EnumeratedAdapter> adapters;
        for (size_t i = 0; i < c.adapters.size(); ++i) {
            platform::AdapterDesc a;
            a.description = "adapter " + std::to_string(i);
            adapters.push_back({a, c.adapters[i]});
        }
        EXPECT_EQ(names(monitors_from(adapters)), c.expected);
    }
}

TEST(MonitorList, CarriesAdapterAndSize) {
    platform::AdapterDesc a;
    a.description = "gpu";
    a.vendor_id = 0x10DE;
    a.luid = {7, 1};
    auto o = output("DP-1", 0, 0);
    // Left and top are 0, so the new edges are also the expected width and height. They differ
    // from the helper's 1920x1080, so a default size cannot pass.
    o.right = 2560;
    o.bottom = 1440;
    o.hdr_white = 250.0f;
    const auto list = monitors_from({{a, {o}}});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].adapter_name, "gpu");
    EXPECT_EQ(list[0].vendor_id, 0x10DEu);
    EXPECT_EQ(list[0].adapter_luid, (platform::Luid{7, 1}));
    EXPECT_EQ(list[0].width, 2560u);
    EXPECT_EQ(list[0].height, 1440u);
    EXPECT_EQ(list[0].hdr_white, 250.0f);
}

TEST(MonitorText, DescribesSizeAndHdr) {
    struct Case {
        std::optional<float> white;
        std::string expected;
    };
    // An absent white level drops the whole HDR suffix. The number is shown in whole nits, so
    // 203.2 becomes 203.
    const Case cases[] = {
        {std::nullopt, "\\\\.\\DISPLAY1 2560x1440"},
        {200.0f, "\\\\.\\DISPLAY1 2560x1440 HDR (SDR white 200 nits)"},
        {203.2f, "\\\\.\\DISPLAY1 2560x1440 HDR (SDR white 203 nits)"},
    };
    for (const auto& c : cases) {
        MonitorInfo m;
        m.name = "\\\\.\\DISPLAY1";
        m.width = 2560;
        m.height = 1440;
        m.hdr_white = c.white;
        EXPECT_EQ(describe_monitor(m), c.expected);
    }
}

TEST(MonitorText, WhiteLevelInNits) {
    // The raw level counts thousandths of 80 nits: 2500 / 1000 * 80 = 200.
    const std::pair<uint32_t, float> cases[] = {{1000, 80.0f}, {2500, 200.0f}, {3125, 250.0f}};
    for (const auto& [raw, nits] : cases) EXPECT_EQ(sdr_white_level_nits(raw), nits) << raw;
}

}  // namespace
}  // namespace brenvik::video
