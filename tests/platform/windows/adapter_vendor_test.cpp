// The adapter's vendor decides the order of the encoder families. Wine reports an NVIDIA adapter;
// its per-program registry settings make it report an AMD one to a copy of this test program,
// which checks the order there.

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/encoder_choice.hpp"
#include "platform/windows/wine.hpp"
#include "support/temp_dir.hpp"
#include "video/devices.hpp"

namespace brenvik {
namespace {

using testing_support::running_under_wine;

constexpr const wchar_t* PROBE_NAME = L"brenvik_amd_adapter.exe";
constexpr uint32_t AMD_VENDOR_ID = 0x1002;

std::vector<std::string> trial_order_of_primary_adapter() {
    const auto monitors = video::list_monitors();
    EXPECT_TRUE(monitors) << monitors.error().chain();
    if (!monitors || monitors->empty()) return {};
    const video::MonitorInfo& m = monitors->front();
    const OutputSize size = output_size(0, 0, m.width, m.height);
    return encoder_candidates_for(platform::encoder_families(), {m.vendor_id, m.software},
                                  Encoder::Auto, Codec::Auto, codec_words(Codec::Auto, size, 60));
}

const std::vector<std::string> NVENC_FIRST = {"av1_nvenc", "h264_nvenc", "hevc_nvenc",
                                              "av1_amf",   "h264_amf",   "hevc_amf"};
const std::vector<std::string> AMF_FIRST = {"av1_amf",   "h264_amf",   "hevc_amf",
                                            "av1_nvenc", "h264_nvenc", "hevc_nvenc"};

TEST(WindowsAdapterVendor, NvidiaAdapterTriesNvencFirst) {
    if (!running_under_wine()) GTEST_SKIP() << "Wine's adapter is the one known to be NVIDIA's";
    EXPECT_EQ(trial_order_of_primary_adapter(), NVENC_FIRST);
}

// Run by the next test in the copy that Wine gives an AMD adapter.
TEST(WindowsAdapterVendor, DISABLED_AmdAdapterProbe) {
    const auto adapters = video::list_adapters();
    ASSERT_TRUE(adapters) << adapters.error().chain();
    ASSERT_FALSE(adapters->empty());
    EXPECT_EQ(adapters->front().vendor_id, AMD_VENDOR_ID) << adapters->front().name;
    EXPECT_EQ(trial_order_of_primary_adapter(), AMF_FIRST);
}

class AppDefaults {
  public:
    AppDefaults() {
        const std::wstring key = std::wstring(L"Software\\Wine\\AppDefaults\\") + PROBE_NAME;
        key_ = key;
        const std::wstring direct3d = key + L"\\Direct3D";
        const DWORD vendor = AMD_VENDOR_ID, device = 0x67DF;
        ok_ = RegSetKeyValueW(HKEY_CURRENT_USER, direct3d.c_str(), L"VideoPciVendorID", REG_DWORD,
                              &vendor, sizeof(vendor)) == ERROR_SUCCESS &&
              RegSetKeyValueW(HKEY_CURRENT_USER, direct3d.c_str(), L"VideoPciDeviceID", REG_DWORD,
                              &device, sizeof(device)) == ERROR_SUCCESS;
    }
    ~AppDefaults() { RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }
    AppDefaults(const AppDefaults&) = delete;
    AppDefaults& operator=(const AppDefaults&) = delete;
    bool ok() const { return ok_; }

  private:
    std::wstring key_;
    bool ok_ = false;
};

TEST(WindowsAdapterVendor, AmdAdapterTriesAmfFirst) {
    if (!running_under_wine()) GTEST_SKIP() << "the vendor is switched through Wine's registry";
    testing_support::TempDir dir;
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    const std::filesystem::path probe = dir.path() / PROBE_NAME;
    ASSERT_TRUE(CopyFileW(self, probe.c_str(), TRUE));
    AppDefaults settings;
    ASSERT_TRUE(settings.ok());

    std::wstring command = L"\"" + probe.wstring() +
                           L"\" --gtest_also_run_disabled_tests "
                           L"--gtest_filter=WindowsAdapterVendor.DISABLED_AmdAdapterProbe";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // The probe's report goes into this test's output.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &process));
    const DWORD waited = WaitForSingleObject(process.hProcess, 120'000);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ASSERT_EQ(waited, WAIT_OBJECT_0);
    EXPECT_EQ(code, 0u) << "the probe's own output says what differed";
}

}  // namespace
}  // namespace brenvik
