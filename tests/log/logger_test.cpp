/*
 * Checks logging from the text of a single line up to the sinks and level that a full set-up
 * leaves behind. The first tests call the formatter and the file opener directly; the set-up tests
 * point an environment variable at a temporary folder, log through the free functions and read
 * back stderr or the file. Sinks and level are shared by the whole process, so each test that logs
 * through them installs its own first.
 */
#include <gtest/gtest.h>
#include <cstdlib>

#include <fstream>
#include <thread>

#include "config/folders.hpp"
#include "log/log.hpp"
#include "log/setup.hpp"
#include "support/environment.hpp"
#include "support/memory_sink.hpp"
#include "support/temp_dir.hpp"

namespace brenvik::log {
namespace {

using std::chrono::system_clock;
using testing_support::APP_DATA_VARIABLE;
using testing_support::install_memory_sink;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// The fraction is in units of 100 ns, so 1234567 becomes 123,456,700 ns. The cast is needed where
// the system clock ticks more coarsely than a nanosecond.
system_clock::time_point utc(int64_t unix_seconds, int64_t hundred_ns) {
    return system_clock::time_point(std::chrono::seconds(unix_seconds)) +
           std::chrono::duration_cast<system_clock::duration>(
               std::chrono::nanoseconds(hundred_ns * 100));
}

// 2025-01-31T13:03:07Z
constexpr int64_t T0 = 1738328587;

TEST(LogLine, Format) {
    struct Case {
        Level level;
        int64_t frac;
        int offset;
        std::string message;
        std::string line;
    };
    // The fraction loses its trailing zeros and vanishes when zero: 10 units are 1,000 ns, printed
    // as .000001. The offset shifts the printed time too, so -5:30 turns 13:03 into 07:33.
    const Case cases[] = {
        {Level::Warn, 1234567, 3600, "m", "2025-01-31T14:03:07.1234567+01:00 [WARN] m\n"},
        {Level::Info, 0, 3600, "m", "2025-01-31T14:03:07+01:00 [INFO] m\n"},
        {Level::Info, 5000000, 0, "m", "2025-01-31T13:03:07.5Z [INFO] m\n"},
        {Level::Error, 10, 0, "m", "2025-01-31T13:03:07.000001Z [ERROR] m\n"},
        {Level::Info, 0, -(5 * 3600 + 30 * 60), "m", "2025-01-31T07:33:07-05:30 [INFO] m\n"},
        {Level::Info, 0, 0, "two\nlines", "2025-01-31T13:03:07Z [INFO] two\nlines\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_line(c.level, c.message, utc(T0, c.frac), c.offset), c.line);
    }
}

TEST(LogFile, TruncatesOnlyAboveOneMebibyte) {
    TempDir dir;
    // One byte below the limit the file is kept and grows to the limit; at the limit it starts
    // again and holds just the "y".
    for (uint64_t size : {LOG_TRUNCATE_BYTES - 1, LOG_TRUNCATE_BYTES}) {
        const std::string path = dir.file("brenvik.log");
        {
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            f << std::string(size, 'x');
        }
        auto file = open_log_file(path);
        ASSERT_TRUE(file);
        file->write("y");
        // Destroys the sink before the size is read, so no write is still pending.
        file.reset();
        const uint64_t expected = size == LOG_TRUNCATE_BYTES ? 1 : size + 1;
        EXPECT_EQ(std::filesystem::file_size(path), expected) << size;
    }
    EXPECT_FALSE(open_log_file(dir.file("missing-folder/brenvik.log")));
    EXPECT_TRUE(open_log_file(dir.file("new.log")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("new.log")));
}

TEST(InitLogging, ConsoleSinkOnlyWhenAttached) {
    for (bool attached : {false, true}) {
        TempDir dir;
        // Must be set before log_file_path() is called below, or the log would land outside the
        // temporary folder.
        const ScopedEnv app_data(APP_DATA_VARIABLE, dir.str().c_str());
        testing::internal::CaptureStderr();
        init_logging(attached, log_file_path());
        info("brenvik", "hello {}", attached);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("[INFO] hello") != std::string::npos, attached);
        std::ifstream f(dir.file("brenvik/brenvik.log"));
        std::string contents((std::istreambuf_iterator<char>(f)), {});
        EXPECT_NE(contents.find("[INFO] hello " + std::string(attached ? "true" : "false")),
                  std::string::npos);
        // The log file closes before its folder goes: Windows keeps a folder with an open file.
        install_sinks({}, 0);
    }
}

TEST(InitLogging, UnopenableFileMeansNoSinkAndSilence) {
    TempDir dir;
    // A folder standing at the log file's own path makes the open fail.
    std::filesystem::create_directories(dir.path() / "brenvik" / "brenvik.log");
    const ScopedEnv app_data(APP_DATA_VARIABLE, dir.str().c_str());
    testing::internal::CaptureStderr();
    init_logging(false, log_file_path());
    error("brenvik", "lost");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(max_level(), Level::Off);
}

TEST(LogLevel, OffDropsRecordsOfEveryThread) {
    auto* sink = install_memory_sink();
    set_max_level(Level::Off);
    const auto log_from_threads = [] {
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) threads.emplace_back([i] { error("brenvik::app", "t{}", i); });
        // Joining first means that all four records have been handled before the lines are
        // counted.
        for (auto& t : threads) t.join();
    };
    log_from_threads();
    EXPECT_TRUE(sink->lines().empty());
    set_max_level(Level::Info);
    log_from_threads();
    EXPECT_EQ(sink->lines().size(), 4u);
}

}  // namespace
}  // namespace brenvik::log
