/*
 * Checks the names clips are given: how a pattern and a time become a file name, how a taken name
 * is numbered, how an overlong name is cut, and which characters are replaced. The `clip_path`
 * tests work in temporary folders, because the result depends on what is already there as well as
 * on the arguments. The length test also reads the log, since a cut has to be reported with the
 * name that came out of it.
 */
#include "clip/name.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/paths.hpp"
#include "platform/files.hpp"
#include "support/memory_sink.hpp"
#include "support/temp_dir.hpp"

namespace brenvik::clip {
namespace {

using testing_support::TempDir;

// The date is fixed to Wednesday, 5 March 2025, so the cases can spell out month and weekday names
// and vary just the time of day.
LocalDateTime at(uint32_t hour, uint32_t minute, uint32_t second) {
    LocalDateTime t;
    t.year = 2025;
    t.month = 3;
    t.day = 5;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    t.utc_offset_seconds = 3600;
    return t;
}

TEST(ClipPath, FormatsThePatternIntoASafeNameInTheFolder) {
    TempDir dir;
    struct Case {
        std::string pattern;
        LocalDateTime time;
        std::string file;
    };
    // An empty pattern, an unknown conversion and a lone % at the end each give the default name
    // as a whole, not a partly formatted one. Separators become underscores, so "../%Y" turns into
    // the plain name ".._2025" and does not climb out of the folder. The last second before noon
    // and noon itself pin the change from AM to PM.
    const Case cases[] = {
        {"", at(14, 7, 9), "brenvik_2025-03-05_14-07-09.mp4"},
        {"%Q", at(14, 7, 9), "brenvik_2025-03-05_14-07-09.mp4"},
        {"clip %", at(14, 7, 9), "brenvik_2025-03-05_14-07-09.mp4"},
        {"clip %H:%M", at(14, 7, 9), "clip 14_07.mp4"},
        {"a/b\\c", at(14, 7, 9), "a_b_c.mp4"},
        {"../%Y", at(14, 7, 9), ".._2025.mp4"},
        {"%B %p", at(14, 7, 9), "March PM.mp4"},
        {"%b %a %p", at(11, 59, 59), "Mar Wed AM.mp4"},
        {"%p", at(12, 0, 0), "PM.mp4"},
        {"Spiel für Zoë", at(14, 7, 9), "Spiel für Zoë.mp4"},
    };
    // The cases can share one folder because `clip_path` picks a name without creating the file;
    // otherwise the second case with the default name would get a number.
    for (const Case& c : cases) {
        const std::string path = clip_path(dir.str(), c.pattern, c.time);
        EXPECT_EQ(path, dir.file(c.file)) << "pattern \"" << c.pattern << "\"";
        EXPECT_EQ(std::filesystem::path(path).parent_path(), dir.path()) << c.pattern;
    }
}

TEST(ClipPath, NumbersTakenNames) {
    struct Case {
        const char* name;
        std::vector<std::string> files;    // present before the call
        std::vector<std::string> folders;  // present before the call
        std::string result;
    };
    // Numbering starts at 2, and the plain name wins whenever it is free, even if "x (2).mp4"
    // exists. A folder takes a name just as a file does.
    const Case cases[] = {
        {"free", {}, {}, "x.mp4"},
        {"taken once", {"x.mp4"}, {}, "x (2).mp4"},
        {"taken twice", {"x.mp4", "x (2).mp4"}, {}, "x (3).mp4"},
        {"only the second taken", {"x (2).mp4"}, {}, "x.mp4"},
        {"a folder of that name", {}, {"x.mp4"}, "x (2).mp4"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // Each temporary stream is closed at the end of its statement, so the file exists before
        // `clip_path` looks.
        for (const auto& f : c.files) std::ofstream(dir.file(f)) << "clip";
        for (const auto& f : c.folders) std::filesystem::create_directory(dir.file(f));
        EXPECT_EQ(clip_path(dir.str(), "x", at(1, 2, 3)), dir.file(c.result)) << c.name;
    }
}

std::string repeated(std::string_view text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += text;
    return out;
}

TEST(ClipPath, NamesTooLongForTheFileSystemAreCutAtACharacterToFitWithTheirNumber) {
    auto* sink = testing_support::install_memory_sink();
    struct Case {
        std::string character;
        size_t bytes;  // of the pattern, about
    };
    std::vector<Case> cases;
    // One to four bytes in UTF-8; one or two units in UTF-16.
    for (const char* character : {"a", "\u00e9", "\u20ac", "\U0001F3AC"})
        for (const size_t bytes : {200, 255, 1000}) cases.push_back({character, bytes});
    for (const Case& c : cases) {
        TempDir dir;
        // Rounds down to whole characters: 200 bytes of a three-byte character are 66 of them, 198
        // bytes.
        const size_t count = c.bytes / c.character.size();
        const std::string pattern = repeated(c.character, count);
        const size_t units = platform::file_name_length(c.character);
        const auto where = "\"" + c.character + "\" x " + std::to_string(count);

        // Whole characters as many as fit with the extension, or with the number and the
        // extension once the first name is taken.
        std::string expected_name;
        // Each round creates the file it was given, which pushes the next round on to the next
        // number and so to a longer suffix.
        for (const std::string suffix : {".mp4", " (2).mp4", " (3).mp4"}) {
            // The suffixes are ASCII, so their size is the same in bytes and in UTF-16 units. With
            // a limit of 255 and three units a character, ".mp4" leaves room for 83 characters and
            // " (2).mp4" for 82.
            const size_t fit = (platform::MAX_FILE_NAME_LENGTH - suffix.size()) / units;
            const std::string expected = repeated(c.character, std::min(count, fit)) + suffix;
            // The sink keeps the lines of earlier rounds, so what this call logs is whatever
            // follows this count.
            const size_t before = sink->lines().size();
            const std::string path = clip_path(dir.str(), pattern, at(1, 2, 3));
            EXPECT_EQ(path, dir.file(expected)) << where;
            const std::vector<std::string> lines = sink->lines();
            const std::vector<std::string> logged(lines.begin() + before, lines.end());
            if (count <= fit) {
                EXPECT_TRUE(logged.empty()) << where;
            } else {
                // One line for each cut name, giving the final name with its number. The assertion
                // also guards the access to `logged[0]`.
                ASSERT_EQ(logged.size(), 1u) << where;
                EXPECT_EQ(testing_support::message_of(logged[0]),
                          "output.filename gives a name too long for the file system; it is cut "
                          "to " +
                              expected)
                    << where;
            }
            EXPECT_LE(platform::file_name_length(expected), platform::MAX_FILE_NAME_LENGTH);
#ifdef _WIN32
            // Under Wine the names end in a Linux file system, which counts bytes, not units, and
            // a name beyond its limit reads as taken whatever its number.
            if (units != c.character.size()) break;
#endif
            // Taken for the next round; the file system takes the name.
            std::ofstream(fs_path(path)) << "clip";
            ASSERT_TRUE(std::filesystem::is_regular_file(fs_path(path))) << where;
        }
    }
}

TEST(SanitizeFileName, ReplacesEachForbiddenCharacterByOneUnderscore) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The string with a NUL is built with its length, as it would otherwise end at the NUL. The C1
    // controls end at U+009F, so U+00A0 is the first character after them that must stay.
    const Case cases[] = {
        {"<>:\"/\\|?*", "_________"},
        {"a\tb", "a_b"},
        {std::string("nul\0x", 5), "nul_x"},
        {"\x1f\x7f", "__"},
        {"next\u0085line", "next_line"},  // two bytes, one character, one underscore
        {"c1 end\u009f", "c1 end_"},
        {"no\u00a0break", "no\u00a0break"},  // not a control character
        {"é ü ñ 日本 . ,", "é ü ñ 日本 . ,"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace brenvik::clip
