/*
 * Saves clips from prepared backlogs and reads the files back to check their span, their packets
 * and, in one test, every byte. Encoded streams are cloned into a `BacklogSet`, and `save_clip`
 * turns that into an MP4 file and returns the clip's length in seconds or an error. Video counts
 * in 1/60 s and audio in 1/48000 s, so one video tick is 800 audio ticks, a factor the expected
 * values rely on. The later tests make a save fail at different steps and check what is left in
 * the folder, down to the part files that a killed save leaves behind.
 */
#include "clip/save.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "clip/test_media.hpp"
#include "platform/pending_file.hpp"
#include "support/file_size_limit.hpp"
#include "support/os_errors.hpp"
#include "support/temp_dir.hpp"

namespace brenvik::clip {
namespace {

using testing_support::copy_params;
using testing_support::encode_tone;
using testing_support::encode_video;
using testing_support::EncodedStream;
using testing_support::read_media_file;
using testing_support::retimed;
using testing_support::TempDir;

// In seconds, far more than the five seconds of the sources, so a backlog with this window drops
// nothing. The byte comparison also uses it to tell which case expects dropped audio.
constexpr uint32_t LONG_WINDOW = 600;

// Five seconds at 1/60: keyframes at 0, 120 and 240, the last packet at 299 with duration 1.
const EncodedStream& five_seconds_of_video() {
    // Encoded on first use and then shared by the tests, which is why they clone packets and copy
    // parameters instead of moving them out.
    static const EncodedStream s = encode_video({.fps = 60, .frames = 300});
    return s;
}

// A little over five seconds of AAC at 1/48000.
const EncodedStream& five_seconds_of_tone() {
    // The division gives 234 whole blocks; with 4 more that is 238 blocks or 243,712 samples,
    // which reaches past the video's end at 240,000.
    static const EncodedStream s = encode_tone(5 * 48000 / 1024 + 4);
    return s;
}

// A set whose backlogs hold the given packets (references to them), none trimmed.
std::shared_ptr<BacklogSet> make_set(const EncodedStream& video,
                                     const std::vector<const EncodedStream*>& audio,
                                     size_t first_video = 0) {
    // The audio backlogs are filled first and then moved into the set; the video is pushed
    // afterwards, straight into the set's own backlog.
    std::vector<StreamBacklog> audio_backlogs;
    for (const EncodedStream* a : audio) {
        audio_backlogs.emplace_back(copy_params(a->params), LONG_WINDOW);
        for (const auto& p : a->packets)
            audio_backlogs.back().push(ff::PacketPtr(av_packet_clone(p.get())));
    }
    auto set = std::make_shared<BacklogSet>(StreamBacklog(copy_params(video.params), LONG_WINDOW),
                                            std::move(audio_backlogs));
    // Starting later than 0 leaves a backlog whose oldest packets are not keyframes, as when the
    // keyframe before them is gone. Audio is not shortened with it.
    for (size_t i = first_video; i < video.packets.size(); ++i)
        set->video.push(ff::PacketPtr(av_packet_clone(video.packets[i].get())));
    return set;
}

// Checks what the other tests take for granted about the source. If an encoder placed its
// keyframes differently, this test would fail and explain the failures of the rest.
TEST(SaveClip, SourceHasKeyframesEveryTwoSeconds) {
    const auto& v = five_seconds_of_video();
    ASSERT_EQ(v.packets.size(), 300u);
    for (size_t i = 0; i < v.packets.size(); ++i) {
        EXPECT_EQ(v.packets[i]->pts, static_cast<int64_t>(i));
        EXPECT_EQ(v.packets[i]->duration, 1);
        EXPECT_EQ((v.packets[i]->flags & AV_PKT_FLAG_KEY) != 0, i % 120 == 0) << i;
    }
}

TEST(SaveClip, StartsOnTheKeyframeThatCoversTheRequestedLength) {
    TempDir dir;
    const auto& video = five_seconds_of_video();
    const auto& tone = five_seconds_of_tone();
    struct Case {
        const char* name;
        ClipLength length;
        uint32_t short_seconds;
        size_t first_video;  // packets in front of this one are not in the backlog
        int64_t start_pts;
        double seconds;
    };
    // For a short clip the limit is the video's end less the wanted length, and the clip starts on
    // the last keyframe at or before it. Two seconds give 300 - 120 = 180, so it starts at 120 and
    // lasts three seconds. Thirty seconds put the limit before the backlog, so the first keyframe
    // is used. A whole clip ignores `short_seconds`, and with packets 10 to 119 in front it still
    // has to wait for the keyframe at 120.
    const Case cases[] = {
        {"whole", ClipLength::Whole, 2, 0, 0, 5.0},
        {"short: limit 180 picks 120", ClipLength::Short, 2, 0, 120, 3.0},
        {"short: limit 60 keeps the first keyframe", ClipLength::Short, 4, 0, 0, 5.0},
        {"short: limit exactly on a keyframe", ClipLength::Short, 1, 0, 240, 1.0},
        {"short longer than the backlog", ClipLength::Short, 30, 0, 0, 5.0},
        {"plain packets before the first keyframe", ClipLength::Whole, 30, 10, 120, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto set = make_set(video, {&tone, &tone}, c.first_video);
        const std::string path = dir.file(std::string(c.name) + ".mp4");
        auto r = save_clip(*set, path, c.length, c.short_seconds);
        ASSERT_TRUE(r) << r.error().chain();
        EXPECT_DOUBLE_EQ(*r, c.seconds);

        const auto file = read_media_file(path);
        ASSERT_TRUE(file.opened);
        // The index stands in front of the media data, so a player can start before it has the
        // whole file.
        EXPECT_TRUE(file.moov_before_mdat);
        ASSERT_EQ(file.streams.size(), 3u);
        const auto& v = file.streams[0];
        EXPECT_EQ(v.type, AVMEDIA_TYPE_VIDEO);
        EXPECT_EQ(v.codec, five_seconds_of_video().params.codecpar->codec_id);
        // Nothing is lost between the starting keyframe and the end: a start at 120 leaves 180
        // packets, with their times shifted to begin at 0.
        ASSERT_EQ(v.packets.size(), static_cast<size_t>(300 - c.start_pts));
        EXPECT_EQ(v.packets.front().pts, 0);
        EXPECT_TRUE(v.packets.front().key);
        EXPECT_DOUBLE_EQ(v.seconds(v.packets.back().pts + v.packets.back().duration), c.seconds);

        // Every audio packet with pts from the rescaled start up to the rescaled end.
        const int64_t a = c.start_pts * 800, b = 300 * 800;
        size_t expected = 0;
        // A start at 120 becomes 96,000 and the end 240,000. A packet is judged by where it
        // begins, so one that begins exactly at the end is out.
        for (const auto& p : tone.packets) expected += p->pts >= a && p->pts < b;
        for (size_t i = 1; i < 3; ++i) {
            const auto& s = file.streams[i];
            EXPECT_EQ(s.type, AVMEDIA_TYPE_AUDIO);
            EXPECT_EQ(s.codec, AV_CODEC_ID_AAC);
            ASSERT_EQ(s.packets.size(), expected);
            // Audio packets are kept or dropped whole, so the first one kept may begin up to one
            // AAC frame after the video, but not before it.
            EXPECT_GE(s.packets.front().pts, 0);
            EXPECT_LT(s.seconds(s.packets.front().pts), 1024.0 / 48000);
        }
    }
}

TEST(SaveClip, CutsAudioToTheVideoSpan) {
    TempDir dir;
    const auto& video = five_seconds_of_video();
    const auto& tone = five_seconds_of_tone();
    // Audio packets at chosen times around the span of a short clip from 120 to 300 at 1/60,
    // that is from 96,000 up to 240,000 at 1/48000.
    EncodedStream cut;
    cut.params = copy_params(tone.params);
    // The packet at 95,000 is dropped although its 1024 samples would reach into the span, since
    // its start counts. 96,000 and 239,999 are the first and last times inside; 240,000 is already
    // outside.
    const int64_t times[] = {0, 95000, 96000, 97024, 200000, 239999, 240000, 241024};
    for (size_t i = 0; i < std::size(times); ++i)
        cut.packets.push_back(retimed(*tone.packets[i + 2], times[i]));
    // Audio tracks with nothing in the span: the clip is still saved. FFmpeg's MP4 writer leaves
    // a track without samples out of the file's index, so they do not show when it is read back.
    EncodedStream early;
    early.params = copy_params(tone.params);
    early.packets.push_back(retimed(*tone.packets[2], 1000));
    EncodedStream empty;
    empty.params = copy_params(tone.params);

    const auto set = make_set(video, {&cut, &early, &empty});
    const std::string path = dir.file("cut.mp4");
    auto r = save_clip(*set, path, ClipLength::Short, 2);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_DOUBLE_EQ(*r, 3.0);
    const auto file = read_media_file(path);
    ASSERT_TRUE(file.opened);
    ASSERT_EQ(file.streams.size(), 2u);
    const auto& s = file.streams[1];
    std::vector<double> got;
    for (const auto& p : s.packets) got.push_back(s.seconds(p.pts));
    // The kept times less the start at 96,000: 97,024 becomes 1,024, 200,000 becomes 104,000 and
    // 239,999 becomes 143,999.
    const std::vector<double> want = {0.0, 1024.0 / 48000, 104000.0 / 48000, 143999.0 / 48000};
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << i;
}

// The clip is what FFmpeg's own writer makes on disk of the same packets, byte for byte, also
// when audio comes in during the wait for it or the backlog drops its oldest audio meanwhile.
TEST(SaveClip, IsTheFileFFmpegWritesOfTheSamePackets) {
    using namespace std::chrono_literals;
    TempDir dir;
    const auto& video = five_seconds_of_video();
    const auto& tone = five_seconds_of_tone();
    struct Case {
        const char* name;
        size_t late;  // the last packets of each audio track come in only during the save
        uint32_t audio_seconds;
    };
    const Case cases[] = {
        {"all there before the save", 0, LONG_WINDOW},
        {"audio coming in during the wait", 30, LONG_WINDOW},
        {"oldest audio dropped during the wait", 30, 2},
    };
    for (const Case& c : cases) {
        // The case depends on timing, so a round in which the pushes came too late is repeated
        // with a fresh set. The third round is judged whatever its timing.
        for (int attempt = 1;; ++attempt) {
            std::vector<StreamBacklog> audio;
            for (int track = 0; track < 2; ++track) {
                audio.emplace_back(copy_params(tone.params), c.audio_seconds);
                // Written as a sum because the sizes are unsigned. It holds back the last `late`
                // packets, which the other thread pushes while the save runs.
                for (size_t i = 0; i + c.late < tone.packets.size(); ++i)
                    audio.back().push(testing_support::clone_packet(*tone.packets[i]));
            }
            BacklogSet set(StreamBacklog(copy_params(video.params), LONG_WINDOW), std::move(audio));
            for (const auto& p : video.packets) set.video.push(testing_support::clone_packet(*p));

            const auto started = std::chrono::steady_clock::now();
            auto pushed = started;
            std::thread pusher([&] {
                std::this_thread::sleep_for(30ms);
                for (StreamBacklog& a : set.audio)
                    for (size_t i = tone.packets.size() - c.late; i < tone.packets.size(); ++i)
                        a.push(testing_support::clone_packet(*tone.packets[i]));
                pushed = std::chrono::steady_clock::now();
            });
            const std::string path = dir.file("clip.mp4");
            auto r = save_clip(set, path, ClipLength::Whole, 30);
            // The join has to come before `pushed` is read and before the snapshots below: until
            // then the other thread may still be writing to both the variable and the backlogs.
            pusher.join();
            // Pushed after the save took its audio: not the case meant.
            if (pushed - started > 250ms && attempt < 3) continue;
            ASSERT_TRUE(r) << c.name << ": " << r.error().chain();

            // The clip's audio: from the first video packet's time (0) up to the last one's end.
            const auto end = av_rescale_q(300, video.params.time_base, tone.params.time_base);
            // Taken after the save, so the snapshots hold the late packets and lack the dropped
            // ones. Video comes first and the audio tracks follow in the set's order, as in the
            // clip.
            std::vector<std::vector<Packet>> held{set.video.snapshot()};
            std::vector<const ff::StreamParams*> params{&set.video.params()};
            for (const StreamBacklog& a : set.audio) {
                held.push_back(a.snapshot());
                params.push_back(&a.params());
            }
            // Video is taken whole, audio only from 0 up to 300 * 800 = 240,000. The pointers lead
            // into `held`, which must therefore stay unchanged until FFmpeg's file is written.
            std::vector<std::vector<const AVPacket*>> packets;
            for (const auto& stream : held) {
                packets.emplace_back();
                for (const Packet& p : stream)
                    if (&stream == &held.front() || (p.pts() >= 0 && p.pts() < end))
                        packets.back().push_back(&p.av());
            }
            // A window of two seconds cannot hold the five seconds of tone, so the oldest audio
            // left must begin after 0. Without this check the case could pass with nothing
            // dropped.
            if (c.audio_seconds < LONG_WINDOW) {
                ASSERT_GT(packets[1].front()->pts, 0) << c.name << ": nothing was dropped";
            }
            const std::string expected =
                testing_support::file_written_by_ffmpeg(dir.file("by-ffmpeg.mp4"), params, packets);
            const std::string made = testing_support::read_file(path);
            EXPECT_EQ(made.size(), expected.size()) << c.name;
            // Compared inside EXPECT_TRUE so that a mismatch does not print two whole binary
            // files.
            EXPECT_TRUE(made == expected) << c.name << ": the bytes differ";
            break;
        }
    }
}

TEST(SaveClip, WithoutAKeyframeNothingIsWritten) {
    TempDir dir;
    const auto& video = five_seconds_of_video();
    EncodedStream plain;
    plain.params = copy_params(video.params);
    // Packets 1 to 119 lie between two keyframes, so this backlog is well filled and still offers
    // no place to start. The empty one must give the same error.
    for (size_t i = 1; i < 120; ++i)
        plain.packets.push_back(ff::PacketPtr(av_packet_clone(video.packets[i].get())));
    EncodedStream none;
    none.params = copy_params(video.params);

    for (const EncodedStream* v : {&none, &plain}) {
        for (bool with_audio : {false, true}) {
            const auto set =
                with_audio ? make_set(*v, {&five_seconds_of_tone()}) : make_set(*v, {});
            // The folder "sub" does not exist. The check at the end finds the directory empty, so
            // the keyframe has to be looked for before any folder is created.
            auto r = save_clip(*set, dir.file("sub/none.mp4"), ClipLength::Whole, 30);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().chain(), "the backlog holds no keyframe yet");
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(SaveClip, FolderThatCannotBeCreatedIsTheSystemsError) {
    TempDir dir;
    const std::string blocker = dir.file("taken");
    // A plain file stands where a parent folder is needed, so creating the folders fails. The
    // error names the folder that was wanted, not the clip.
    std::ofstream(blocker) << "someone's file";
    const auto set = make_set(five_seconds_of_video(), {});
    auto r = save_clip(*set, dir.file("taken/clips/a.mp4"), ClipLength::Whole, 30);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), dir.file("taken/clips") + ": Not a directory (os error 20)");
    // The file in the way must come through with its content intact.
    std::ifstream in(blocker);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "someone's file");
}

TEST(SaveClip, CreatesMissingFolders) {
    TempDir dir;
    // One set serves both saves, as saving leaves the backlog's packets in place.
    const auto set = make_set(five_seconds_of_video(), {});
    // Names outside ASCII as well, as a user's Videos folder may have them.
    for (const std::string name :
         {"a/b/c/clip.mp4", "Vid\u00e9os/\u65e5\u672c/\u00e9t\u00e9.mp4"}) {
        const std::string path = dir.file(name);
        ASSERT_TRUE(save_clip(*set, path, ClipLength::Whole, 30)) << name;
        EXPECT_EQ(read_media_file(path).streams.size(), 1u) << name;
        EXPECT_TRUE(std::filesystem::is_regular_file(fs_path(path))) << name;
    }
}

TEST(SaveClip, WriteFailingMidwayLeavesNoFile) {
    // Tries out the largest possible limit, which hinders no write, just to learn whether limits
    // work here.
    if (!testing_support::limit_file_size(UINT64_MAX))
        GTEST_SKIP() << "no file-size limit on this system to make the write fail";
    TempDir dir;
    const auto big = encode_video({.fps = 60, .frames = 240, .width = 320, .height = 240});
    const auto set = make_set(big, {});
    size_t bytes = 0;
    for (const auto& p : big.packets) bytes += static_cast<size_t>(p->size);
    // Makes sure the clip is far larger than the 65,536 bytes allowed below, whatever the encoder
    // made of the picture, so that the write breaks off partway.
    ASSERT_GT(bytes, 200000u);

    const std::string path = dir.file("partial.mp4");
    // Declared outside the block so that it outlives `limit`, which ends with the block before the
    // results are checked.
    Result<double> r;
    {
        const auto limit = testing_support::limit_file_size(64 * 1024);
        r = save_clip(*set, path, ClipLength::Whole, 30);
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "the file could not be written: File too large (os error 27)");
    EXPECT_FALSE(std::filesystem::exists(path));
    // Looks at the whole folder, since a leftover under a temporary name would escape the check of
    // `path` alone.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(SaveClip, FolderAtThePathIsNotRemoved) {
    TempDir dir;
    const std::string path = dir.file("clip.mp4");
    // The clip is written under another name and renamed at the end, so a folder at the target
    // lets the writing succeed and makes the last step fail.
    std::filesystem::create_directory(path);
    const auto set = make_set(five_seconds_of_video(), {});
    auto r = save_clip(*set, path, ClipLength::Whole, 30);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(),
              "the file could not be renamed: " + testing_support::rename_onto_folder_error());
    EXPECT_TRUE(std::filesystem::is_directory(path));
    // The clip written for it went again.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"clip.mp4"});
}

// The counterpart of the failing saves: after a success, too, no temporary name may remain beside
// the clip.
TEST(SaveClip, OnlyTheFinishedClipIsLeftInTheFolder) {
    TempDir dir;
    const auto set = make_set(five_seconds_of_video(), {&five_seconds_of_tone()});
    ASSERT_TRUE(save_clip(*set, dir.file("clip.mp4"), ClipLength::Whole, 30));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"clip.mp4"});
    EXPECT_EQ(read_media_file(dir.file("clip.mp4")).streams.size(), 2u);
}

TEST(AbandonedClipFiles, OnlyUnheldFilesOfSavesAreRemoved) {
    TempDir dir;
    // Has the name of a save's part file and stays open in `held`, as during a save that is still
    // running. A second `create` for the same name must fail meanwhile.
    auto held = platform::PendingFile::create(dir.file(".brenvik-00000000000000aa.part"));
    ASSERT_TRUE(held) << held.error().chain();
    EXPECT_FALSE(platform::PendingFile::create(dir.file(".brenvik-00000000000000aa.part")));
    // Each of these misses some part of the pattern, such as the id, the extension or the leading
    // dot, and so belongs to someone else.
    const std::vector<std::string> others = {
        ".brenvik-.part",  // no id
        ".brenvik-00000000000000bb.mp4",
        "brenvik-00000000000000cc.part",
        "clip.mp4",
    };
    for (const auto& name : others) std::ofstream(dir.file(name)) << "x";
    // The stream is closed at once, so this file has the right name and no holder: the one entry
    // that must go.
    std::ofstream(dir.file(".brenvik-00000000000000dd.part")) << "left by a killed save";
    // The name fits, but it is a folder, and the clean-up must leave it.
    std::filesystem::create_directory(dir.file(".brenvik-00000000000000ee.part"));

    remove_abandoned_clip_files(dir.str());

    EXPECT_FALSE(std::filesystem::exists(dir.file(".brenvik-00000000000000dd.part")));
    EXPECT_TRUE(std::filesystem::exists(dir.file(".brenvik-00000000000000aa.part")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file(".brenvik-00000000000000ee.part")));
    for (const auto& name : others) EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;

    // Once its holder has finished, the file takes its name and leaves nothing to clean up.
    ASSERT_TRUE((*held)->commit(dir.file("done.mp4")));
    // Letting go of the handle after the commit must not take the renamed file with it.
    held->reset();
    EXPECT_TRUE(std::filesystem::exists(dir.file("done.mp4")));
    EXPECT_FALSE(std::filesystem::exists(dir.file(".brenvik-00000000000000aa.part")));
    // A folder that does not exist is no error; the call just has to return.
    remove_abandoned_clip_files(dir.file("missing"));
}

}  // namespace
}  // namespace brenvik::clip
