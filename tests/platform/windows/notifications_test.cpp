// Toasts through the Windows Runtime. Wine has none of the XML document and toast classes, so
// there a toast fails at its first step, and showing one needs a Windows machine.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "notify/toast.hpp"
#include "platform/notifications.hpp"
#include "platform/system.hpp"
#include "platform/windows/toast.hpp"
#include "platform/windows/wine.hpp"
#include "support/memory_sink.hpp"

namespace brenvik::notify {
namespace {

using testing_support::running_under_wine;

constexpr const char* NEEDS_WINDOWS =
    "needs a Windows machine: Wine has no toast classes (Windows.UI.Notifications, "
    "Windows.Data.Xml.Dom)";

class Toasts : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so no toast is tried after a failed
    // start of the runtime.
    void SetUp() override { ASSERT_TRUE(platform::init_system_runtime()); }
};

TEST_F(Toasts, UnderWineTheMissingDocumentClassFailsTheToastAndIsLogged) {
    if (!running_under_wine()) GTEST_SKIP() << "shows Wine's failure; a Windows machine has none";
    // Expected twice below: as the whole error chain of a direct call, and behind "notification: "
    // in the log.
    const std::string expected =
        "cannot create a Windows.Data.Xml.Dom.XmlDocument: error 0x80040154";
    auto shown = show_toast("Clip saved (12 s, 3 MB)", "brenvik 2026-12-26 15-00-00.mp4",
                            std::string("C:\\Clips"));
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().chain(), expected);

    // Installed only after the direct call, so the single line expected below comes from
    // notify_toast alone.
    auto* sink = testing_support::install_memory_sink();
    notify_toast("Recording could not be started", "Open brenvik.log for the cause.");
    const auto lines = sink->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" [WARN] "), std::string::npos) << lines[0];
    EXPECT_EQ(testing_support::message_of(lines[0]), "notification: " + expected);
}

TEST_F(Toasts, ShowsToastsWithAndWithoutAFolder) {
    if (running_under_wine()) GTEST_SKIP() << NEEDS_WINDOWS;
    platform::register_toast_app(APP_USER_MODEL_ID, "brenvik");
    // Characters that XML reserves, which would break the document if they went in unescaped, and
    // a folder with a space and non-ASCII letters.
    auto with_folder = show_toast("Clip saved (12 s, 3 MB)", "brenvik <&\"'>.mp4",
                                  std::string("C:\\My Clips\\été"));
    EXPECT_TRUE(with_folder) << with_folder.error().chain();
    auto without = show_toast("The clip was not saved", "Recording is not running.");
    EXPECT_TRUE(without) << without.error().chain();
}

TEST_F(Toasts, RefusesXmlThatDoesNotLoad) {
    if (running_under_wine()) GTEST_SKIP() << NEEDS_WINDOWS;
    // Hands the XML straight to the platform layer; both elements are left open, so the document
    // is malformed.
    auto shown = platform::windows::show_toast_xml("<toast><visual>", APP_USER_MODEL_ID);
    ASSERT_FALSE(shown);
    EXPECT_TRUE(shown.error().chain().starts_with("the toast's XML was not accepted: "))
        << shown.error().chain();
}

// The registration is a value of the current user's, written over whatever was there.
TEST(ToastRegistration, WritesTheDisplayNameUnderTheCurrentUser) {
    // The process ID keeps parallel runs apart and the test away from the program's own
    // registration.
    const std::wstring id = L"brenvik-test-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring key = L"Software\\Classes\\AppUserModelId\\" + id;
    const wchar_t old_name[] = L"an older name";
    // Creates the key if it is missing. The old value takes 28 bytes (13 characters and the NUL,
    // two bytes each), longer than the new one, so the size check below would notice a leftover
    // tail.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"DisplayName", REG_SZ, old_name,
                              sizeof old_name),
              ERROR_SUCCESS);

    // Narrowing character by character is lossless here, as the ID holds only ASCII.
    platform::register_toast_app(std::string(id.begin(), id.end()), "brenvik");

    DWORD type = 0;
    wchar_t data[32] = {};
    // In bytes: the buffer's 64 going in, the length of the value coming out.
    DWORD size = sizeof data;
    // Accepts a value of whatever type, so that a wrong one shows up in the type check and not as
    // a failed read.
    const LSTATUS read = RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"DisplayName",
                                      RRF_RT_ANY | RRF_NOEXPAND, &type, data, &size);
    // Deleted before the first assertion on the result, which would otherwise return and leave the
    // key behind.
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    ASSERT_EQ(read, ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // "brenvik" and its terminating NUL.
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(std::wstring(data), L"brenvik");
}

}  // namespace
}  // namespace brenvik::notify
