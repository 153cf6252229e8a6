// The adapter's vendor decides the order of the encoder families. Wine reports an NVIDIA adapter;
// its per-program registry settings make it report an AMD one to a copy of this test program,
// which checks the order there, and that a recording start tries the candidates in it.

#include <gtest/gtest.h>

#include <windows.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/encoder_choice.hpp"
#include "pipeline/pipeline.hpp"
#include "platform/windows/child_process.hpp"
#include "platform/windows/module_path.hpp"
#include "platform/windows/wine.hpp"
#include "support/temp_dir.hpp"
#include "video/devices.hpp"

namespace brenvik {
namespace {

using testing_support::running_under_wine;

constexpr const wchar_t* PROBE_NAME = L"brenvik_amd_adapter.exe";
constexpr uint32_t AMD_VENDOR_ID = 0x1002;

const std::vector<std::string> NVENC_FIRST = {"av1_nvenc", "h264_nvenc", "hevc_nvenc",
                                              "av1_amf",   "h264_amf",   "hevc_amf"};
const std::vector<std::string> AMF_FIRST = {"av1_amf",   "h264_amf",   "hevc_amf",
                                            "av1_nvenc", "h264_nvenc", "hevc_nvenc"};

std::vector<std::string> trial_order_of_primary_adapter() {
    const auto monitors = video::list_monitors();
    if (!monitors || monitors->empty()) return {};
    const video::MonitorInfo& m = monitors->front();
    const OutputSize size = output_size(0, 0, m.width, m.height);
    return encoder_candidates_for(platform::encoder_families(), {m.vendor_id, m.software},
                                  Encoder::Auto, Codec::Auto, codec_words(Codec::Auto, size, 60));
}

// In the copy that Wine gives an AMD adapter: 0 when the adapter is AMD's and AMF comes first.
int amd_adapter_probe(std::string_view) {
    const auto adapters = video::list_adapters();
    if (!adapters || adapters->empty()) return 1;
    if (adapters->front().vendor_id != AMD_VENDOR_ID) {
        std::fprintf(stderr, "vendor 0x%04X\n", adapters->front().vendor_id);
        return 2;
    }
    const auto order = trial_order_of_primary_adapter();
    if (order != AMF_FIRST) {
        std::fprintf(stderr, "order %s\n", fmt::format("{}", fmt::join(order, ", ")).c_str());
        return 3;
    }
    // Wine has no video device, so the start tries every candidate, in this order, and fails.
    auto pipeline = Pipeline::start(Config{});
    const std::string expected = fmt::format("{}: no usable hardware encoder, tried {}",
                                             adapters->front().name, fmt::join(AMF_FIRST, ", "));
    if (pipeline || pipeline.error().chain() != expected) {
        std::fprintf(stderr, "start %s\n",
                     pipeline ? "succeeded" : pipeline.error().chain().c_str());
        return 4;
    }
    return 0;
}
const bool amd_adapter_probe_added =
    testing_support::add_child_role("amd_adapter_probe", amd_adapter_probe);

TEST(WindowsAdapterVendor, NvidiaAdapterTriesNvencFirst) {
    if (!running_under_wine()) GTEST_SKIP() << "Wine's adapter is the one known to be NVIDIA's";
    EXPECT_EQ(trial_order_of_primary_adapter(), NVENC_FIRST);
}

// Wine's settings for the probe's program name alone, so tests running beside it keep theirs.
class AmdAdapterSettings {
  public:
    AmdAdapterSettings() {
        const std::wstring direct3d = key_ + L"\\Direct3D";
        const DWORD vendor = AMD_VENDOR_ID, device = 0x67DF;
        ok_ = RegSetKeyValueW(HKEY_CURRENT_USER, direct3d.c_str(), L"VideoPciVendorID", REG_DWORD,
                              &vendor, sizeof(vendor)) == ERROR_SUCCESS &&
              RegSetKeyValueW(HKEY_CURRENT_USER, direct3d.c_str(), L"VideoPciDeviceID", REG_DWORD,
                              &device, sizeof(device)) == ERROR_SUCCESS;
    }
    ~AmdAdapterSettings() { RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }
    AmdAdapterSettings(const AmdAdapterSettings&) = delete;
    AmdAdapterSettings& operator=(const AmdAdapterSettings&) = delete;
    bool ok() const { return ok_; }

  private:
    std::wstring key_ = std::wstring(L"Software\\Wine\\AppDefaults\\") + PROBE_NAME;
    bool ok_ = false;
};

TEST(WindowsAdapterVendor, AmdAdapterTriesAmfFirst) {
    if (!running_under_wine()) GTEST_SKIP() << "the vendor is switched through Wine's registry";
    testing_support::TempDir dir;
    const auto self = platform::windows::module_path();
    ASSERT_TRUE(self);
    const std::filesystem::path probe = dir.path() / PROBE_NAME;
    ASSERT_TRUE(CopyFileW(self->c_str(), probe.c_str(), TRUE));
    AmdAdapterSettings settings;
    ASSERT_TRUE(settings.ok());
    EXPECT_EQ(testing_support::run_child("amd_adapter_probe", 0, probe.wstring()), 0u)
        << "1: no adapter, 2: not AMD's, 3: the wrong order, 4: the wrong start error";
}

}  // namespace
}  // namespace brenvik
