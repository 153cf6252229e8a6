/*
 * Turns the platform's adapter and output descriptions into the lists the program shows and picks
 * from. The ordering rule sits in a function without platform calls, which works on plain
 * descriptions.
 */
#include "video/devices.hpp"

#include <utility>

#include <fmt/format.h>

namespace brenvik::video {

Result<std::vector<AdapterInfo>> list_adapters() {
    const auto adapters = BRENVIK_TRY(platform::enumerate_adapters());
    std::vector<AdapterInfo> out;
    for (const auto& a : adapters)
        if (!a.software) out.push_back({a.description, a.adapter, a.luid, a.vendor_id});
    return out;
}

std::vector<MonitorInfo> monitors_from(const std::vector<EnumeratedAdapter>& adapters) {
    std::vector<MonitorInfo> out;
    // An index, not a pointer, because growing the vector moves its elements.
    std::optional<size_t> primary;
    for (const auto& a : adapters) {
        for (const auto& o : a.outputs) {
            if (!o.attached_to_desktop) continue;
            // The size before the push is the index this monitor is about to get. With the primary
            // third, A, B, P ends as P, B, A.
            if (o.left == 0 && o.top == 0) primary = out.size();
            out.push_back({o.device_name, a.adapter.description, o.hdr_white, a.adapter.adapter,
                           o.monitor, a.adapter.luid, a.adapter.vendor_id,
                           static_cast<uint32_t>(o.right - o.left),
                           static_cast<uint32_t>(o.bottom - o.top), a.adapter.software});
        }
    }
    // A swap, not a move: the others keep their places.
    if (primary) std::swap(out[0], out[*primary]);
    return out;
}

Result<std::vector<MonitorInfo>> list_monitors() {
    const auto adapters = BRENVIK_TRY(platform::enumerate_adapters());
    std::vector<EnumeratedAdapter> enumerated;
    for (const auto& a : adapters) {
        // One adapter whose outputs cannot be read fails the whole list.
        auto outputs = BRENVIK_TRY(platform::enumerate_outputs(*a.adapter));
        enumerated.push_back({a, std::move(outputs)});
    }
    return monitors_from(enumerated);
}

Result<std::shared_ptr<platform::Device>> create_device(const platform::Adapter& adapter) {
    return platform::create_device(adapter);
}

std::string describe_monitor(const MonitorInfo& m) {
    const std::string hdr =
        m.hdr_white ? fmt::format(" HDR (SDR white {:.0f} nits)", *m.hdr_white) : std::string();
    return fmt::format("{} {}x{}{}", m.name, m.width, m.height, hdr);
}

float sdr_white_level_nits(uint32_t raw_level) {
    // 1000 gives 80 nits and 2500 gives 200.
    return static_cast<float>(raw_level) * 80.0f / 1000.0f;
}

}  // namespace brenvik::video
