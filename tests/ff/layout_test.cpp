/*
 * Checks how an MP4 file is put together in memory from pieces that point into other buffers. The
 * tests go bottom up: SparseFile's overwriting and splitting, then LayoutOutput driven by hand
 * through its write, seek and open calls, then a whole Muxer opened in memory, whose result must
 * match the file FFmpeg writes to disk. As pieces are pointers, the strings and packets behind
 * them have to outlive the object under test.
 */
#include "ff/layout.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "clip/test_media.hpp"
#include "ff/mux.hpp"
#include "support/temp_dir.hpp"

namespace brenvik::ff {
namespace {

using testing_support::encode_tone;
using testing_support::encode_video;
using testing_support::EncodedStream;
using testing_support::TempDir;

// Joins the pieces in the order given and ignores their offsets, so a wrong offset does not show
// here; the first test checks offsets on their own.
std::string contents(const SparseFile& file) {
    std::string out;
    for (const SparseFile::Piece& p : file.pieces())
        out.append(reinterpret_cast<const char*>(p.data), p.size);
    return out;
}

const uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

TEST(SparseFile, WritesOverEarlierBytesAndRefusesGaps) {
    struct Write {
        uint64_t at;
        std::string text;
        bool taken = true;
    };
    struct Case {
        const char* name;
        std::vector<Write> writes;
        std::string file;
    };
    // A write may start anywhere up to the end and may run past it. In "across pieces" XYZ at 2
    // covers offsets 2 to 4, so it cuts c off the first piece and d and e off the second, leaving
    // ab, XYZ and f. In "beyond the end" the file ends at 3, so a write at 4 would leave a gap and
    // is refused.
    const Case cases[] = {
        {"appended", {{0, "abc"}, {3, "def"}}, "abcdef"},
        {"inside one piece", {{0, "abcdef"}, {2, "XY"}}, "abXYef"},
        {"across pieces", {{0, "abc"}, {3, "def"}, {2, "XYZ"}}, "abXYZf"},
        {"a whole piece", {{0, "abc"}, {3, "def"}, {3, "XYZ"}}, "abcXYZ"},
        {"over the end", {{0, "abc"}, {3, "def"}, {4, "XYZW"}}, "abcdXYZW"},
        {"at the start", {{0, "abcdef"}, {0, "X"}}, "Xbcdef"},
        {"beyond the end", {{0, "abc"}, {4, "X", false}}, "abc"},
        {"nothing", {{0, "abc"}, {1, ""}}, "abc"},
    };
    for (const Case& c : cases) {
        SparseFile file;
        std::vector<std::string> held;  // the pieces point into these
        // Without the reserve a growing vector would move the strings, and a short string usually
        // keeps its characters inside the object, so earlier pieces would point at freed memory.
        held.reserve(c.writes.size());
        for (const Write& w : c.writes) {
            held.push_back(w.text);
            EXPECT_EQ(file.write(w.at, bytes(held.back()), w.text.size()), w.taken) << c.name;
        }
        EXPECT_EQ(contents(file), c.file) << c.name;
        EXPECT_EQ(file.end(), c.file.size()) << c.name;
        uint64_t at = 0;
        for (const SparseFile::Piece& p : file.pieces()) {
            EXPECT_EQ(p.at, at) << c.name;
            at += p.size;
        }
    }
}

TEST(SparseFile, SplitsAtAnyPosition) {
    const std::string a = "abc", b = "defg";
    // The file starts at offset 10 instead of 0. A write at 9 is refused although its three bytes
    // would reach into the file, and after both accepted writes it spans 10 up to 17.
    SparseFile file(10);
    EXPECT_FALSE(file.write(9, bytes(a), 3));
    ASSERT_TRUE(file.write(10, bytes(a), 3));
    ASSERT_TRUE(file.write(13, bytes(b), 4));
    // Both ends are included: at 10 the left part is empty, at 17 the right one. Position 13 falls
    // between the two pieces, while 12 has to cut the first into ab and c.
    for (uint64_t pos = 10; pos <= 17; ++pos) {
        const auto [before, after] = file.split_at(pos);
        std::string left, right;
        for (const auto& p : before) left.append(reinterpret_cast<const char*>(p.data), p.size);
        for (const auto& p : after) right.append(reinterpret_cast<const char*>(p.data), p.size);
        EXPECT_EQ(left, std::string("abcdefg").substr(0, pos - 10)) << pos;
        EXPECT_EQ(right, std::string("abcdefg").substr(pos - 10)) << pos;
    }
}

// The writer's moves as the output sees them: writes at the current place, seeks, the open of
// the file for reading it back.
struct Step {
    enum Kind { Write, Seek, OpenToRead } kind;
    std::string text = {};  // what is written
    int64_t to = 0;         // where a seek goes
};

TEST(LayoutOutput, TakesOnlyAnIndexWrittenWhereTheMoveMadeRoomForIt) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // Empty when take() must give no layout because the moves do not fit.
        std::optional<std::string> file;
    };
    const Case cases[] = {
        {"index in the room made",
         {{Step::Write, "ftypDATA"},
          {Step::Seek, "", 4},
          {Step::Write, "d"},
          {Step::OpenToRead},
          {Step::Seek, "", 6},
          {Step::Seek, "", 4},
          {Step::Write, "IX"},
          {Step::Seek, "", 4},
          {Step::Write, "I"},
          {Step::Seek, "", 6}},
         "ftypIXdATA"},
        {"no read-back", {{Step::Write, "ftypDATA"}, {Step::Write, "IDX"}}, std::nullopt},
        {"an index larger than the room",
         {{Step::Write, "ftypDATA"},
          {Step::OpenToRead},
          {Step::Seek, "", 6},
          {Step::Seek, "", 4},
          {Step::Write, "IDX"}},
         std::nullopt},
        {"data moved after all",
         {{Step::Write, "ftypDATA"},
          {Step::OpenToRead},
          {Step::Seek, "", 7},
          {Step::Write, "DATA"},
          {Step::Seek, "", 4},
          {Step::Write, "IDX"}},
         std::nullopt},
        {"a write beyond the end",
         {{Step::Write, "ftyp"},
          {Step::Seek, "", 9},
          {Step::Write, "X"},
          {Step::OpenToRead},
          {Step::Seek, "", 5},
          {Step::Seek, "", 4},
          {Step::Write, "I"}},
         std::nullopt},
        {"a second read-back",
         {{Step::Write, "ftypDATA"},
          {Step::OpenToRead},
          {Step::Seek, "", 7},
          {Step::Seek, "", 4},
          {Step::Write, "IDX"},
          {Step::OpenToRead}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        LayoutOutput out;
        std::vector<AVIOContext*> readers;
        for (const Step& step : c.steps) {
            switch (step.kind) {
                case Step::Write:
                    EXPECT_EQ(out.on_write(bytes(step.text), static_cast<int>(step.text.size())),
                              static_cast<int>(step.text.size()))
                        << c.name;
                    break;
                case Step::Seek:
                    EXPECT_EQ(out.on_seek(step.to, SEEK_SET), step.to) << c.name;
                    break;
                case Step::OpenToRead: {
                    AVIOContext* pb = nullptr;
                    ASSERT_EQ(out.on_open_for_reading(&pb), 0) << c.name;
                    uint8_t buf[16];
                    // The reader is at its end from the start, so a writer that moves data by
                    // copying it from here to a later place finds nothing to copy.
                    EXPECT_EQ(avio_read(pb, buf, sizeof buf), AVERROR_EOF) << c.name;
                    readers.push_back(pb);
                    break;
                }
            }
        }
        // avio_context_free releases the context alone, so the buffer has to be freed first, while
        // pb still leads to it.
        for (AVIOContext* pb : readers) {
            av_freep(&pb->buffer);
            avio_context_free(&pb);
        }
        const std::optional<Mp4Layout> layout = out.take();
        ASSERT_EQ(layout.has_value(), c.file.has_value()) << c.name;
        if (!layout) continue;
        std::string made;
        for (const auto piece : layout->pieces())
            made.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        EXPECT_EQ(made, *c.file) << c.name;
        EXPECT_EQ(layout->size(), made.size()) << c.name;
    }
}

// The packets of each stream, by pointer.
std::vector<std::vector<const AVPacket*>> packets_of(const std::vector<const EncodedStream*>& in) {
    std::vector<std::vector<const AVPacket*>> out;
    for (const EncodedStream* s : in) {
        out.emplace_back();
        for (const auto& p : s->packets) out.back().push_back(p.get());
    }
    return out;
}

size_t bytes_of(const EncodedStream& s) {
    size_t n = 0;
    for (const auto& p : s.packets) n += static_cast<size_t>(p->size);
    return n;
}

// Packets holding their bytes in no reference-counted buffer: FFmpeg copies them on the way.
EncodedStream without_buffers(const EncodedStream& from) {
    // The copies have data and size but a null buf, because av_packet_copy_props takes timestamps,
    // flags and side data and not the payload. They point into the packets of from, which has to
    // outlive them.
    EncodedStream out{testing_support::copy_params(from.params), {}};
    for (const auto& p : from.packets) {
        PacketPtr copy(av_packet_alloc());
        av_packet_copy_props(copy.get(), p.get());
        copy->data = p->data;
        copy->size = p->size;
        out.packets.push_back(std::move(copy));
    }
    return out;
}

TEST(Mp4Layout, IsTheFileFFmpegWritesOnDiskByteForByte) {
    const bool all_encoders =
        avcodec_find_encoder_by_name("libx265") && avcodec_find_encoder_by_name("libsvtav1");
    TempDir dir;
    const auto video = encode_video({.fps = 60, .frames = 300, .width = 160, .height = 96});
    // 240000 / 1024 is 234 in integers, the whole AAC frames in five seconds at 48 kHz, so the
    // sound is about as long as 300 frames at 60 fps.
    const auto tone = encode_tone(5 * 48000 / 1024);
    const auto tone2 = encode_tone(5 * 48000 / 1024, 660.0);
    const auto bare = without_buffers(video);
    EncodedStream hevc, av1;
    if (all_encoders) {
        hevc = encode_video({.encoder = "libx265", .frames = 60});
        av1 = encode_video({.encoder = "libsvtav1", .frames = 60, .width = 64, .height = 64});
    }
    struct Case {
        const char* name;
        std::vector<const EncodedStream*> streams;
        bool samples_kept_in_place;  // else the first stream's are copies
    };
    std::vector<Case> cases = {
        {"video alone", {&video}, true},
        {"video and one audio track", {&video, &tone}, true},
        {"video and two audio tracks", {&video, &tone, &tone2}, true},
        {"packets without buffers", {&bare, &tone}, false},
    };
    if (all_encoders) {
        cases.push_back({"HEVC", {&hevc, &tone}, true});
        cases.push_back({"AV1", {&av1, &tone}, true});
    }
    for (const Case& c : cases) {
        std::vector<const StreamParams*> params;
        size_t sample_bytes = 0;
        for (const EncodedStream* s : c.streams) {
            params.push_back(&s->params);
            sample_bytes += bytes_of(*s);
        }
        const auto packets = packets_of(c.streams);
        const std::string expected =
            testing_support::file_written_by_ffmpeg(dir.file("on-disk.mp4"), params, packets);

        auto in_memory = Muxer::open_in_memory(params);
        ASSERT_TRUE(in_memory) << in_memory.error().chain();
        // An ASSERT inside the lambda returns from the lambda alone, so after a failed write the
        // remaining packets are still sent.
        testing_support::for_each_in_time_order(params, packets, [&](size_t i, const AVPacket& p) {
            ASSERT_TRUE(in_memory->write(i, p, 0));
        });
        auto layout = std::move(*in_memory).finish_in_memory();
        ASSERT_TRUE(layout) << layout.error().chain();
        // Two levels: finishing can fail with an error, or succeed and yet have no layout, which
        // must not happen here.
        ASSERT_TRUE(layout->has_value()) << c.name;

        std::string made;
        // Counts the bytes of pieces that do not lie wholly within one source packet. With 100000
        // sample bytes in a file of 110000, fewer than 10000 + 10000 such bytes are allowed when
        // samples stay in place; otherwise there must be at least as many as the first stream's
        // payload.
        size_t outside_packets = 0;
        for (const std::span<const uint8_t> piece : (*layout)->pieces()) {
            made.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            bool in_a_packet = false;
            for (const EncodedStream* s : c.streams)
                for (const auto& p : s->packets)
                    in_a_packet = in_a_packet || (piece.data() >= p->data &&
                                                  piece.data() + piece.size() <= p->data + p->size);
            if (!in_a_packet) outside_packets += piece.size();
        }
        EXPECT_EQ((*layout)->size(), made.size()) << c.name;
        EXPECT_EQ(made.size(), expected.size()) << c.name;
        EXPECT_TRUE(made == expected) << c.name << ": the bytes differ";
        // Kept in place, the samples are no copy: what the layout holds itself is the index and
        // the boxes' headers.
        if (c.samples_kept_in_place)
            EXPECT_LT(outside_packets, expected.size() - sample_bytes + sample_bytes / 10)
                << c.name;
        else
            EXPECT_GE(outside_packets, bytes_of(*c.streams[0])) << c.name;
    }
}

}  // namespace
}  // namespace brenvik::ff
