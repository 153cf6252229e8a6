#pragma once
// Graphics adapters and the monitors attached to the desktop. No state: every call enumerates
// afresh. `list_monitors` is the only source of monitor indices; index 0 is the primary.
// Any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/graphics.hpp"

namespace brenvik::video {

struct MonitorInfo {
    std::string name;
    std::string adapter_name;
    std::optional<float> hdr_white;  // nits; present exactly for an HDR monitor
    std::shared_ptr<platform::Adapter> adapter;
    platform::MonitorHandle monitor;
    platform::Luid adapter_luid;
    uint32_t vendor_id = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool software = false;  // the monitor's adapter has no hardware encoder
};

struct AdapterInfo {
    std::string name;
    std::shared_ptr<platform::Adapter> adapter;
    platform::Luid luid;
    uint32_t vendor_id = 0;
};

// The hardware adapters, software ones left out, in enumeration order.
Result<std::vector<AdapterInfo>> list_adapters();
// The desktop-attached outputs of all adapters, the primary first.
Result<std::vector<MonitorInfo>> list_monitors();
// The device on an adapter, shared by capture, conversion and encoding.
Result<std::shared_ptr<platform::Device>> create_device(const platform::Adapter& adapter);
// "{name} {w}x{h}", with " HDR (SDR white {:.0} nits)" for an HDR monitor.
std::string describe_monitor(const MonitorInfo& monitor);

// The monitor list built from enumerated adapters and their outputs: detached outputs left out,
// the last output at the desktop origin swapped to index 0.
struct EnumeratedAdapter {
    platform::AdapterDesc adapter;
    std::vector<platform::OutputDesc> outputs;
};
std::vector<MonitorInfo> monitors_from(const std::vector<EnumeratedAdapter>& adapters);

// A display-configuration SDR white level (thousandths of 80 nits) in nits.
float sdr_white_level_nits(uint32_t raw_level);

}  // namespace brenvik::video
