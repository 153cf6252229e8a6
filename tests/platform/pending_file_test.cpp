#include "platform/pending_file.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace brenvik::platform {
namespace {

using testing_support::TempDir;

// Pieces of every size the clip's file has, from empty ones and thousands of small ones (more
// than one gathered write takes) to ones of many MiB, in two writes that follow each other.
TEST(PendingFile, WritesThePiecesOneAfterTheOther) {
    std::mt19937 rng(7);
    std::vector<std::vector<uint8_t>> blocks;
    auto block = [&](size_t size) {
        blocks.emplace_back(size);
        for (uint8_t& b : blocks.back()) b = static_cast<uint8_t>(rng());
    };
    block(0);
    for (int i = 0; i < 3000; ++i) block(rng() % 50);
    block(9 << 20);
    block(0);
    block(1);
    block(3 << 20);
    for (int i = 0; i < 1500; ++i) block(4);

    std::vector<std::span<const uint8_t>> pieces(blocks.begin(), blocks.end());
    std::string expected;
    for (const auto& b : blocks) expected.append(b.begin(), b.end());

    TempDir dir;
    auto file = PendingFile::create(dir.file("clip.part"));
    ASSERT_TRUE(file) << file.error().chain();
    const size_t half = pieces.size() / 2;
    ASSERT_TRUE((*file)->write(std::span(pieces).first(half)));
    ASSERT_TRUE((*file)->write(std::span(pieces).subspan(half)));
    ASSERT_TRUE((*file)->write({}));
    ASSERT_TRUE((*file)->commit(dir.file("clip.mp4")));
    file->reset();

    const std::string written = testing_support::read_file(dir.file("clip.mp4"));
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
}

}  // namespace
}  // namespace brenvik::platform
