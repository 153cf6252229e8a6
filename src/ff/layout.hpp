#pragma once
// An MP4 file made in memory without copying its samples. FFmpeg's MP4 writer writes into an
// output that keeps the boxes' bytes and, for each sample, only where it lies in the packet it
// came from. The writer's final pass, which moves all the data to make room for the index in
// front, finds nothing to read back, so it only writes the index; the layout then puts the index
// where the moved data would have made room for it. The file is the same, byte for byte, as the
// writer makes on disk, and it is written with a few large gathered writes instead of being
// written, read back and written again.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "base/error.hpp"

namespace brenvik::ff {

// Bytes copied out of the writer's short-lived buffers; what it returns stays where it is.
class ByteStore {
  public:
    const uint8_t* keep(const uint8_t* data, size_t size);

  private:
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    size_t used_ = 0;  // of the last block
    size_t room_ = 0;  // of the last block
};

// A file as pieces of memory at their positions, from `begin()` to `end()` without gaps. A write
// over earlier bytes replaces them; a write beyond the end is refused.
class SparseFile {
  public:
    struct Piece {
        uint64_t at;
        const uint8_t* data;
        size_t size;
    };

    explicit SparseFile(uint64_t begin = 0) : begin_(begin), end_(begin) {}

    // False, writing nothing, when `pos` is before the start or beyond the end.
    bool write(uint64_t pos, const uint8_t* data, size_t size);

    uint64_t begin() const { return begin_; }
    uint64_t end() const { return end_; }
    const std::vector<Piece>& pieces() const { return pieces_; }

    // The pieces before `pos` and from `pos` on; `pos` within [begin, end].
    std::pair<std::vector<Piece>, std::vector<Piece>> split_at(uint64_t pos) const;

  private:
    // Index of the first piece starting at or after `pos`, splitting the one that holds it.
    size_t cut(uint64_t pos);

    uint64_t begin_;
    uint64_t end_;
    std::vector<Piece> pieces_;
};

// The bytes of a finished file, in order. The pieces point into this object and into the
// packets the file was made from: both must stay alive and unchanged while the pieces are used.
class Mp4Layout {
  public:
    std::span<const std::span<const uint8_t>> pieces() const { return pieces_; }
    uint64_t size() const { return size_; }

  private:
    friend class LayoutOutput;
    std::unique_ptr<ByteStore> store_;
    std::vector<std::span<const uint8_t>> pieces_;
    uint64_t size_ = 0;
};

// The output an MP4 writer writes into to make an `Mp4Layout`. Owned beside the format context,
// which it must outlive; used by the thread that runs the writer.
class LayoutOutput {
  public:
    LayoutOutput();
    LayoutOutput(const LayoutOutput&) = delete;
    LayoutOutput& operator=(const LayoutOutput&) = delete;

    // Bytes the writer writes from within [data, data + size) are kept by address from now on.
    void add_sample_memory(const uint8_t* data, size_t size);

    // Makes this the output of `ctx` (a custom output that `release` frees).
    Result<void> attach(AVFormatContext* ctx);
    static void release(AVFormatContext* ctx);

    // The file once the trailer is written; nothing when the writer did not write it in the
    // shape described at the top (then the file must be made some other way).
    std::optional<Mp4Layout> take();

    // The calls of FFmpeg's output contexts.
    int on_write(const uint8_t* data, int size);
    int64_t on_seek(int64_t offset, int whence);
    int on_open_for_reading(AVIOContext** pb);

  private:
    enum class Stage {
        Data,      // header and samples
        Shifting,  // the writer opened the file to read it back; next comes its first seek
        Index,     // the index, written at the place made for it
    };

    bool is_sample_memory(const uint8_t* data, size_t size) const;

    std::unique_ptr<ByteStore> store_ = std::make_unique<ByteStore>();
    std::map<uintptr_t, uintptr_t> samples_;  // start to end
    SparseFile data_;
    std::optional<SparseFile> index_;
    Stage stage_ = Stage::Data;
    uint64_t pos_ = 0;
    uint64_t shift_seek_ = 0;  // where the moved data would have started
    bool faulted_ = false;
};

}  // namespace brenvik::ff
