// The Run value of "start with Windows" in the current user's registry.

#include "platform/autostart.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/windows/child_process.hpp"
#include "platform/windows/module_path.hpp"
#include "support/temp_dir.hpp"

namespace brenvik::platform {
namespace {

constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t VALUE_NAME[] = L"brenvik";

struct RunValue {
    DWORD type = 0;
    std::wstring data;  // as stored, with its NUL
    DWORD bytes = 0;
};

std::optional<RunValue> read_run_value() {
    RunValue value;
    std::wstring buffer(1024, L'\0');
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, VALUE_NAME, RRF_RT_ANY | RRF_NOEXPAND, &value.type,
                     buffer.data(), &bytes);
    if (status != ERROR_SUCCESS) return std::nullopt;
    value.bytes = bytes;
    value.data.assign(buffer.data(), bytes / sizeof(wchar_t));
    return value;
}

// Puts back whatever value a real installation had.
class WindowsAutostart : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = read_run_value(); }
    void TearDown() override {
        if (!saved_) {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, VALUE_NAME);
            return;
        }
        RegSetKeyValueW(HKEY_CURRENT_USER, RUN_KEY, VALUE_NAME, saved_->type, saved_->data.data(),
                        saved_->bytes);
    }

    // The value "start with Windows" writes for a program at `exe`.
    static void expect_value_for(const std::wstring& exe) {
        const auto value = read_run_value();
        ASSERT_TRUE(value);
        EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ));
        const std::wstring quoted = L"\"" + exe + L"\"";
        EXPECT_EQ(value->data, quoted + L'\0');
        EXPECT_EQ(value->bytes, (quoted.size() + 1) * sizeof(wchar_t));
    }

  private:
    std::optional<RunValue> saved_;
};

TEST_F(WindowsAutostart, OnWritesTheQuotedPathAndOffRemovesIt) {
    const std::wstring exe = windows::module_path().value();
    // Whatever was there is replaced; switching on twice leaves the same one value.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, RUN_KEY, VALUE_NAME, REG_DWORD, "\1\0\0\0", 4),
              ERROR_SUCCESS);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(set_start_with_windows(true));
        expect_value_for(exe);
    }
    // Off twice: the second finds nothing to remove, which is no error.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(set_start_with_windows(false));
        EXPECT_FALSE(read_run_value());
    }
}

const bool autostart_role = testing_support::add_child_role(
    "autostart-on", [](std::string_view) { return set_start_with_windows(true) ? 0 : 1; });

TEST_F(WindowsAutostart, APathWithSpacesIsQuoted) {
    // The test program under a name with spaces, switching it on for itself.
    testing_support::TempDir dir;
    const std::filesystem::path folder = dir.path() / "with space";
    std::filesystem::create_directory(folder);
    const std::wstring copy = (folder / "brenvik tests.exe").wstring();
    ASSERT_TRUE(CopyFileW(windows::module_path().value().c_str(), copy.c_str(), TRUE));
    EXPECT_EQ(testing_support::run_child("autostart-on", 0, copy), 0u);
    expect_value_for(copy);
}

}  // namespace
}  // namespace brenvik::platform
