// brenvik.exe's command-line modes under Wine: exit statuses, what they print (straight to the
// standard handles, so lines end in a line feed alone, as in the log), log lines, the Run value,
// and what Wine's missing screen capture and hardware encoders make of the recording modes.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "audio/capture.hpp"
#include "clock/clock.hpp"
#include "config/text.hpp"
#include "e2e/windows/windows_program.hpp"
#include "platform/audio.hpp"
#include "platform/windows/wide.hpp"

namespace brenvik {
namespace {

using testing_support::ChildProcess;
using testing_support::ProgramFolder;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::WINE_ADAPTER;
using testing_support::WINE_MONITOR;

constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The Run value's data as UTF-16 code units with the NUL, or nullopt when there is none.
std::optional<std::wstring> run_value() {
    DWORD type = 0, size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, L"brenvik", RRF_RT_ANY | RRF_NOEXPAND, &type,
                     nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring data(size / 2, L'\0');
    RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, L"brenvik", RRF_RT_ANY | RRF_NOEXPAND, &type,
                 data.data(), &size);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    return data;
}

// The message of the "Error: " line, and whether the log has the same error line.
void expect_logged_error(const ProgramFolder& folder, const testing_support::ProcessResult& r,
                         const std::string& message) {
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "Error: " + message + "\n");
    const auto lines = folder.log();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[ERROR] " + message), lines.end())
        << folder.log_text();
}

TEST(WindowsProgram, ArgumentErrorsEndBeforeAnythingIsCreated) {
    const std::wstring program = platform::windows::widen(testing_support::program_path());
    struct Case {
        std::wstring arguments;
        std::string err;
    };
    const Case cases[] = {
        {L"--clip -5", "Error: invalid digit found in string\n"},
        {L"--clip \"\"", "Error: cannot parse integer from empty string\n"},
        {L"--record e 99999999999999999999", "Error: number too large to fit in target type\n"},
        // An unpaired surrogate has no UTF-8 form, so no path can be made of it.
        {L"--autostart off x\xD800y.toml", "Error: command-line argument 3 is not valid UTF-16\n"},
    };
    for (const auto& c : cases) {
        ProgramFolder folder;
        ChildProcess child(L"\"" + program + L"\" " + c.arguments, folder.env(),
                           folder.app_data.str());
        EXPECT_EQ(child.wait(std::chrono::seconds(60)), 1);
        EXPECT_EQ(child.err(), c.err);
        EXPECT_TRUE(std::filesystem::is_empty(folder.app_data.path())) << "something was created";
    }
}

TEST(WindowsProgram, ArgumentsOutsideTheAnsiCodePageReachTheMode) {
    ProgramFolder folder;
    const std::string config =
        folder.app_data.file("\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD \xE2\x98\x83.toml");
    const auto r = run_program(folder, {"--autostart", "off", config});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(config), DEFAULT_CONFIG_TEXT);
}

TEST(WindowsProgram, AutostartWritesAndRemovesTheQuotedRunValue) {
    NEEDS_WINE();
    // A copy in a folder with blanks and letters beyond ASCII must start as one argument.
    TempDir tools;
    const auto folder_path = tools.path() / L"my tools \u00E9";
    std::filesystem::create_directories(folder_path);
    const auto program = folder_path / L"brenvik.exe";
    std::filesystem::copy_file(platform::windows::widen(testing_support::program_path()), program);
    const std::string program_utf8 = platform::windows::narrow(program.wstring()).value();

    ProgramFolder folder;
    auto r = testing_support::run_process({program_utf8, "--autostart"}, folder.env(),
                                          folder.app_data.str());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(read_file(folder.config()), set_start_with_windows_entry(DEFAULT_CONFIG_TEXT, true));
    EXPECT_EQ(run_value(), L"\"" + program.wstring() + L"\"" + std::wstring(1, L'\0'));

    // Switching off twice succeeds both times.
    for (int i = 0; i < 2; ++i) {
        r = testing_support::run_process({program_utf8, "--autostart", "off"}, folder.env(),
                                         folder.app_data.str());
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(run_value(), std::nullopt);
    }
    EXPECT_EQ(read_file(folder.config()), DEFAULT_CONFIG_TEXT);
}

TEST(WindowsProgram, SelftestAndRecordEndWithTheirErrorsWithoutCapture) {
    NEEDS_WINE();
    struct Case {
        std::vector<std::string> args;
        std::string out;     // printed before the error
        std::string lacked;  // what Wine lacks, named in the error
    };
    const Case cases[] = {
        {{"--selftest"},
         "monitor 0: " + WINE_MONITOR + " on " + WINE_ADAPTER + "\n",
         "ID3D11VideoDevice"},
        {{"--record", "h264_nvenc", "1", "r.mp4"},
         "adapter 0: " + WINE_ADAPTER + "\nmonitor " + WINE_MONITOR + " on " + WINE_ADAPTER + "\n",
         "Windows.Graphics.Capture.GraphicsCaptureItem"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        ProgramFolder folder;
        const auto r = run_program(folder, c.args);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, c.out);
        ASSERT_TRUE(r.err.starts_with("Error: ")) << r.err;
        ASSERT_TRUE(r.err.ends_with("\n")) << r.err;
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
        // The first line is the message; its causes follow in the multi-line form.
        const std::string message = r.err.substr(7, r.err.find("\n") - 7);
        EXPECT_NE(message.find(c.lacked), std::string::npos) << message;
        EXPECT_NE(folder.log_text().find("[ERROR] " + message), std::string::npos)
            << folder.log_text();
        EXPECT_FALSE(std::filesystem::exists(
            folder.app_data.file(c.args[0] == "--selftest" ? "selftest.mp4" : "r.mp4")));
    }
}

TEST(WindowsProgram, ClipReachesTheRecordingStartAndFailsWithEveryCandidate) {
    NEEDS_WINE();
    ProgramFolder folder;
    const auto r = run_program(folder, {"--clip", "2"});
    // Wine's adapter reports NVIDIA's vendor id, so NVENC's names come first.
    const std::string tried = "av1_nvenc, h264_nvenc, hevc_nvenc, av1_amf, h264_amf, hevc_amf";
    expect_logged_error(folder, r, WINE_ADAPTER + ": no usable hardware encoder, tried " + tried);
    // The default configuration was written, the monitor was found, and every candidate tried.
    EXPECT_EQ(read_file(folder.config()), DEFAULT_CONFIG_TEXT);
    const auto lines = folder.log();
    const auto monitor = std::find(lines.begin(), lines.end(),
                                   "[INFO] monitor 0: " + WINE_MONITOR + " on " + WINE_ADAPTER);
    ASSERT_NE(monitor, lines.end()) << folder.log_text();
    // One info line per failed candidate; FFmpeg's own messages come at other levels.
    EXPECT_EQ(std::count_if(monitor + 1, lines.end(),
                            [](const std::string& l) { return l.starts_with("[INFO] "); }),
              6)
        << folder.log_text();
    // The log file's lines end in a line feed alone.
    EXPECT_EQ(folder.log_text().find('\r'), std::string::npos);
}

TEST(WindowsProgram, SoundReachesTheSoundServer) {
    NEEDS_WINE();
    platform::enter_audio_thread();
    // What is played into the default output comes back on its monitor's capture endpoint.
    const int64_t origin = clock_now();
    StopFlag stop;
    audio::AudioSource monitor{std::string("monitor of test_speakers"), NoiseReduction::Off,
                               std::make_shared<audio::SourceBuffer>(1.0f)};
    Result<void> captured;
    std::thread capture([&] {
        platform::enter_audio_thread();
        captured = audio::capture_audio(monitor, origin, stop);
    });
    // Wine's driver delivers the first packets up to a second after the start.
    std::this_thread::sleep_for(std::chrono::milliseconds(1'500));
    ProgramFolder folder;
    const auto started = std::chrono::steady_clock::now();
    const auto r = run_program(folder, {"--sound"});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop.set();
    capture.join();
    ASSERT_TRUE(captured) << captured.error().chain();

    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_GE(seconds, 4.0) << "the mode waits for the sound to play out";
    EXPECT_FALSE(std::filesystem::exists(folder.config())) << "the mode reads no configuration";
    const auto samples = monitor.buffer->samples();
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::abs(s));
    // Volume 15 scales the clip's own peak (25,599 of 32,767) to about 0.12.
    EXPECT_NEAR(peak, 0.117, 0.03) << samples.size() / 2 << " frames captured";
}

}  // namespace
}  // namespace brenvik
