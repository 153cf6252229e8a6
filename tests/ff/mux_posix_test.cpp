// The muxer when its file is removed while open, which POSIX allows and Windows refuses.

#include "ff/mux.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/panic.hpp"
#include "clip/test_media.hpp"
#include "support/temp_dir.hpp"

namespace brenvik::ff {
namespace {

using testing_support::encode_tone;
using testing_support::encode_video;
using testing_support::open_fd_count;
using testing_support::TempDir;

TEST(Muxer, FailingTrailerStillClosesTheFile) {
    TempDir dir;
    const auto video = encode_video({.frames = 10});
    const StreamParams* streams[] = {&video.params};
    const std::string path = dir.file("gone.mp4");
    const int fds = open_fd_count();
    auto m = Muxer::open(path, streams);
    ASSERT_TRUE(m) << m.error().chain();
    for (const auto& p : video.packets) ASSERT_TRUE(m->write(0, *p, 0));
    // Moving the index to the front reads the file back by name, which no longer exists.
    std::filesystem::remove(path);
    auto r = std::move(*m).finish();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "av_write_trailer: No such file or directory (-2)");
    EXPECT_EQ(open_fd_count(), fds);
}

}  // namespace
}  // namespace brenvik::ff
