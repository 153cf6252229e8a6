// --clip under the private display and sound server: a real recording saved as one clip.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

extern "C" {
#include <libavformat/avformat.h>
}

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/x_server.hpp"

namespace brenvik {
namespace {

using testing_support::program_path;
using testing_support::run_process;
using testing_support::TempDir;

// Runs the program with --clip as a child process, each time in a fresh temporary home, and judges
// it by its exit status, its error output and the files it leaves. Most tests build the
// configuration text with config_with and hand it to run_clip, which writes it, runs the program
// and lists the clip folder. Both name the folder "clips" inside the home, so a change to one
// needs the other. read_clip then takes codecs, size and timing from the container without
// decoding a picture. Tests that need another environment call run_process themselves.
struct ClipInfo {
    std::vector<AVCodecID> codecs;  // stream order
    int width = 0, height = 0;
    double video_seconds = 0;
    bool first_video_packet_is_key = false;
    // Negative means that no video packet has been seen; read_clip relies on this to take its
    // values from the first one only.
    int64_t first_video_pts = -1;
};

ClipInfo read_clip(const std::string& path) {
    ClipInfo info;
    AVFormatContext* fmt = nullptr;
    // On failure libavformat frees the context itself, so the early return has nothing to close.
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return info;
    }
    // Probing may read packets ahead, but libavformat keeps them, so the loop below still begins
    // with the first packet of the file.
    avformat_find_stream_info(fmt, nullptr);
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        info.codecs.push_back(fmt->streams[i]->codecpar->codec_id);
    const AVStream* video = fmt->streams[0];
    info.width = video->codecpar->width;
    info.height = video->codecpar->height;
    // The duration counts ticks of the stream's time base: 76800 ticks of 1/15360 s are 5 s.
    info.video_seconds = video->duration * av_q2d(video->time_base);
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        const bool is_video = pkt->stream_index == 0;
        // Packets of the streams are interleaved, so the first packet of the file may be audio;
        // the index check skips it.
        if (is_video && info.first_video_pts < 0) {
            info.first_video_pts = pkt->pts;
            info.first_video_packet_is_key = pkt->flags & AV_PKT_FLAG_KEY;
        }
        // Each successful read hands over a new reference to the packet's data, which must be
        // dropped before the packet is reused.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return info;
}

struct ClipRun {
    testing_support::ProcessResult process;
    std::vector<std::string> clips;
};

ClipRun run_clip(const TempDir& home, const std::string& config_text, const std::string& seconds) {
    const std::string config = home.file("config.toml");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the program reads it.
    std::ofstream(config) << config_text;
    ClipRun run;
    run.process =
        run_process({program_path(), "--clip", seconds, config},
                    {{"XDG_CONFIG_HOME", home.file("cfg")}, {"HOME", home.str()}}, home.str());
    const auto folder = home.path() / "clips";
    // A missing folder, or a plain file of that name, gives an empty list instead of an exception
    // from the iterator. Every entry is listed, unfinished files included, so a count of one also
    // shows that nothing else was left.
    if (std::filesystem::is_directory(folder))
        for (const auto& e : std::filesystem::directory_iterator(folder))
            run.clips.push_back(e.path());
    return run;
}

std::string config_with(const TempDir& home, const std::string& extra_audio,
                        const std::string& extra_video = "") {
    // A TOML key belongs to the last table header above it, so extra_video has to stand before
    // [audio]. Each extra must end with a newline, or the text after it would join its line:
    // "monitor = 5\n" becomes a line of its own under [video].
    return "[output]\ndir = \"" + home.file("clips") + "\"\n[video]\nfps = 30\n" + extra_video +
           "[audio]\n" + extra_audio;
}

TEST(ClipMode, RecordsTheDisplayWithMixedOrSeparateTracks) {
    struct Case {
        std::string audio;
        std::vector<AVCodecID> codecs;
    };
    // With no setting the system sound and microphone share one AAC track; "separate" gives two,
    // after the video in both cases.
    const Case cases[] = {
        {"", {AV_CODEC_ID_H264, AV_CODEC_ID_AAC}},
        {"tracks = \"separate\"\n", {AV_CODEC_ID_H264, AV_CODEC_ID_AAC, AV_CODEC_ID_AAC}},
    };
    bool first = true;
    for (const auto& c : cases) {
        TempDir home;
        // What a killed save left in the clip folder goes at the start.
        std::filesystem::create_directories(home.path() / "clips");
        const auto left_over = home.path() / "clips" / ".brenvik-0123456789abcdef.part";
        std::ofstream(left_over) << "partial";
        // The second run also names a monitor that does not exist: the primary is recorded.
        ClipRun run = run_clip(home, config_with(home, c.audio, first ? "" : "monitor = 5\n"), "5");
        ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
        // Must stop the test on failure, since the checks below index clips[0].
        ASSERT_EQ(run.clips.size(), 1u) << run.process.err;
        EXPECT_NE(run.process.err.find("[INFO] saved "), std::string::npos) << run.process.err;
        EXPECT_NE(run.process.err.find(run.clips[0]), std::string::npos);
        // Nothing follows the line with the clip's path, also not from closing the encoders.
        const std::string& err = run.process.err;
        // The search starts before the final newline, so it finds the one that ends the line
        // before. For "a\nb\n", of size 4, it starts at 2 and finds 1, which makes the last line
        // "b\n". With fewer than two bytes the subtraction would wrap around.
        const size_t last = err.size() < 2 ? std::string::npos : err.rfind('\n', err.size() - 2);
        const std::string last_line = err.substr(last == std::string::npos ? 0 : last + 1);
        EXPECT_TRUE(last_line.find("[INFO] saved ") != std::string::npos &&
                    last_line.ends_with(", " + run.clips[0] + "\n"))
            << err;
        EXPECT_NE(run.process.err.find("[INFO] removed " + left_over.string() +
                                       ", an unfinished clip of a process that ended\n"),
                  std::string::npos)
            << run.process.err;
        const ClipInfo info = read_clip(run.clips[0]);
        EXPECT_EQ(info.codecs, c.codecs);
        EXPECT_EQ(info.width, 1920);
        EXPECT_EQ(info.height, 1080);
        EXPECT_TRUE(info.first_video_packet_is_key);
        EXPECT_EQ(info.first_video_pts, 0);
        // The whole backlog: the recorded time from its first keyframe (every 2 s) on.
        EXPECT_GT(info.video_seconds, 2.5);
        // Of 5 s recorded, up to 2 s may precede the first keyframe, which leaves about 3 s; both
        // bounds add some slack.
        EXPECT_LT(info.video_seconds, 6.0);
        // Checks both directions: the warning has to appear in the second run and must be absent
        // from the first, which names no monitor.
        EXPECT_EQ(run.process.err.find("monitor 5 does not exist, the primary monitor is used") !=
                      std::string::npos,
                  !first);
        first = false;
    }
}

TEST(ClipMode, FailedStartsAndSavesExitWithTheirError) {
    {
        TempDir home;
        // Expects an FFmpeg build without h264_amf, as the log line checked below says so.
        ClipRun run = run_clip(home, config_with(home, "", "encoder = \"amf\"\n"), "0");
        EXPECT_EQ(run.process.exit_status, 1);
        EXPECT_NE(run.process.err.find(
                      ": no usable hardware encoder, tried av1_amf, h264_amf, hevc_amf\n"),
                  std::string::npos)
            << run.process.err;
        EXPECT_NE(run.process.err.find("[INFO] encoder h264_amf is not in this FFmpeg build\n"),
                  std::string::npos)
            << run.process.err;
        EXPECT_TRUE(run.clips.empty());
    }
    {
        TempDir home;
        // The clip folder cannot be made: a file stands where it should be.
        std::ofstream(home.file("clips")) << "not a folder";
        // Recorded long enough to hold a keyframe, so that the folder is what fails.
        ClipRun run = run_clip(home, config_with(home, ""), "1");
        EXPECT_EQ(run.process.exit_status, 1) << run.process.err;
        EXPECT_NE(run.process.err.find("Error: " + home.file("clips") + ": "), std::string::npos)
            << run.process.err;
        // The failed save must not have replaced or removed the file in its way.
        EXPECT_TRUE(std::filesystem::is_regular_file(home.file("clips")));
    }
    {
        TempDir home;
        // The configuration file is never written here; only the path is passed.
        auto r = run_process({program_path(), "--clip", "1", home.file("config.toml")},
                             {{"XDG_CONFIG_HOME", home.file("cfg")}, {"DISPLAY", std::nullopt}},
                             home.str());
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_NE(r.err.find("Error: "), std::string::npos) << r.err;
    }
}

TEST(ClipMode, ANameTooLongForTheFileSystemIsSavedCut) {
    TempDir home;
    std::string name;
    // Two bytes per character make a cut inside one visible: 251 bytes with ".mp4" would fit into
    // 255 but split a character.
    for (int i = 0; i < 300; ++i) name += "\u00e9";  // 600 bytes
    const std::string config = "[output]\ndir = \"" + home.file("clips") + "\"\nfilename = \"" +
                               name + "\"\n[video]\nfps = 30\n";
    ClipRun run = run_clip(home, config, "1");
    ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
    // 125 characters of two bytes with ".mp4" fit into 255 bytes; 126 do not.
    const std::string cut = name.substr(0, 250) + ".mp4";
    // Comparing the whole list checks the number of clips and the exact path at once.
    ASSERT_EQ(run.clips, std::vector<std::string>{home.file("clips/" + cut)}) << run.process.err;
    EXPECT_NE(run.process.err.find("[WARN] output.filename gives a name too long for the file "
                                   "system; it is cut to " +
                                   cut + "\n"),
              std::string::npos)
        << run.process.err;
    EXPECT_EQ(read_clip(run.clips[0]).codecs.front(), AV_CODEC_ID_H264);
}

TEST(ClipMode, TheSoftwareEncodersOfHevcAndAv1WriteOnlyThroughTheLog) {
    struct Case {
        const char* codec;
        AVCodecID id;
    };
    for (const Case c : {Case{"hevc", AV_CODEC_ID_HEVC}, Case{"av1", AV_CODEC_ID_AV1}}) {
        TempDir home;
        ClipRun run = run_clip(
            home, config_with(home, "", "codec = \"" + std::string(c.codec) + "\"\n"), "1");
        ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
        ASSERT_EQ(run.clips.size(), 1u);
        EXPECT_EQ(read_clip(run.clips[0]).codecs.front(), c.id);
        // Some twenty lines of banner came before the log's own, each with the encoder's own
        // prefix. Other libraries' lines (PulseAudio's client on a new home) are not the
        // encoders' and are left to other tests.
        std::istringstream lines(run.process.err);
        std::string banner;
        for (std::string line; std::getline(lines, line);) {
            // A log line is known by its timestamp, shaped YYYY-MM-DDT, with a dash at index 4 and
            // the T at index 10. The length is tested first so that both indexes exist.
            const bool logged = line.size() >= 20 && line[4] == '-' && line[10] == 'T';
            if (!logged &&
                (line.starts_with("x265") || line.starts_with("Svt") || line.starts_with("SVT")))
                banner += line + "\n";
        }
        // Comparing the collected text, not a flag, prints the stray lines when the check fails.
        EXPECT_EQ(banner, "") << c.codec << "\n" << run.process.err;
    }
}

TEST(ClipMode, AFileInPlaceOfTheConfigurationFolderIsNamed) {
    TempDir home;
    // With a file at this path, the folder cfg/brenvik for the log cannot be created beneath it.
    std::ofstream(home.file("cfg")) << "not a folder";
    std::ofstream(home.file("config.toml")) << config_with(home, "");
    auto r =
        run_process({program_path(), "--clip", "1", home.file("config.toml")},
                    {{"XDG_CONFIG_HOME", home.str() + "/cfg"}, {"HOME", home.str()}}, home.str());
    // A log that cannot be opened costs a warning only; the recording still has to succeed.
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // It had no log file and said nothing about it.
    EXPECT_NE(r.err.find("[WARN] no log file: " + home.file("cfg/brenvik") + ": "),
              std::string::npos)
        << r.err;
}

TEST(ClipMode, StartFailingAfterTheEncoderOpenedEndsCleanly) {
    // A display without shared-memory images: monitors and encoder come up, the capture cannot.
    testing_support::PrivateXServer server(
        {"-screen", "0", "1280x720x24", "-extension", "MIT-SHM"});
    const std::string display = server.display();
    ASSERT_FALSE(display.empty());
    TempDir home;
    std::ofstream(home.file("config.toml")) << config_with(home, "");
    auto r = run_process({program_path(), "--clip", "0", home.file("config.toml")},
                         {{"XDG_CONFIG_HOME", home.file("cfg")}, {"DISPLAY", display}}, home.str());
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_NE(r.err.find("Error: the X server offers no MIT-SHM\n"), std::string::npos) << r.err;
    // The start has to fail before recording is announced, and the next check shows that no clip
    // folder was made either.
    EXPECT_EQ(r.err.find("recording screen"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(home.file("clips")));
}

}  // namespace
}  // namespace brenvik
