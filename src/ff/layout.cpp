/*
 * Records what FFmpeg's MP4 writer outputs as a list of memory pieces and joins them in file
 * order. The C callbacks forward to LayoutOutput, which keeps sample bytes by address, copies the
 * rest into its ByteStore, and files both under data or index by stage. The stage moves to
 * Shifting when the writer opens the file for reading and to Index at its next positioning seek.
 * Taking the layout then inserts the index into the data at the index's own position.
 */
#include "ff/layout.hpp"

#include <algorithm>
#include <cstring>

namespace brenvik::ff {

namespace {

constexpr size_t STORE_BLOCK = 64 * 1024;
// The writer's own buffer for the small writes between samples and for the index.
constexpr int OUTPUT_BUFFER = 64 * 1024;
constexpr int READ_BUFFER = 4 * 1024;

LayoutOutput& output_of(void* opaque) {
    return *static_cast<LayoutOutput*>(opaque);
}

int write_packet(void* opaque, uint8_t* data, int size) {
    return output_of(opaque).on_write(data, size);
}

int64_t seek(void* opaque, int64_t offset, int whence) {
    return output_of(opaque).on_seek(offset, whence);
}

// The read-back finds the file empty: the writer then moves nothing.
int read_nothing(void*, uint8_t*, int) {
    return AVERROR_EOF;
}

// AVSEEK_FORCE is a flag that can accompany `whence`, so it is masked off. A size query reports an
// empty file; other seeks appear to succeed, and the read that follows meets the end of file.
int64_t seek_nothing(void*, int64_t offset, int whence) {
    return (whence & ~AVSEEK_FORCE) == AVSEEK_SIZE ? 0 : offset;
}

int open_for_reading(AVFormatContext* s, AVIOContext** pb, const char*, int flags, AVDictionary**) {
    if ((flags & AVIO_FLAG_WRITE) || !(flags & AVIO_FLAG_READ)) return AVERROR(EINVAL);
    return output_of(s->opaque).on_open_for_reading(pb);
}

// Frees the buffer through the context, because libavformat may have replaced the one given at
// allocation, and avio_context_free does not free it.
void free_context(AVIOContext** pb) {
    if (!*pb) return;
    av_freep(&(*pb)->buffer);
    avio_context_free(pb);
}

int close_reading(AVFormatContext*, AVIOContext* pb) {
    free_context(&pb);
    return 0;
}

}  // namespace

// Starts a new block when the last one lacks room, leaving its rest unused; a request above 64 KiB
// gets a block of its own size. Blocks are not resized, so earlier pointers stay valid when the
// vector grows.
const uint8_t* ByteStore::keep(const uint8_t* data, size_t size) {
    if (size > room_ - used_) {
        room_ = std::max(STORE_BLOCK, size);
        blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(room_));
        used_ = 0;
    }
    uint8_t* at = blocks_.back().get() + used_;
    std::memcpy(at, data, size);
    used_ += size;
    return at;
}

// Relies on the pieces being sorted and without gaps. With pieces [0,100) and [100,150), cut(40)
// splits the first and returns 1, cut(100) returns 1 without splitting, and cut(150) returns 2,
// one past the last.
size_t SparseFile::cut(uint64_t pos) {
    auto it = std::partition_point(pieces_.begin(), pieces_.end(),
                                   [pos](const Piece& p) { return p.at + p.size <= pos; });
    if (it == pieces_.end() || it->at >= pos) return static_cast<size_t>(it - pieces_.begin());
    const auto head = static_cast<size_t>(pos - it->at);
    const Piece tail{pos, it->data + head, it->size - head};
    it->size = head;
    // Computed before the insert, which invalidates `it`.
    const auto at = static_cast<size_t>(it - pieces_.begin()) + 1;
    pieces_.insert(pieces_.begin() + static_cast<std::ptrdiff_t>(at), tail);
    return at;
}

bool SparseFile::write(uint64_t pos, const uint8_t* data, size_t size) {
    if (pos < begin_ || pos > end_) return false;
    if (size == 0) return true;
    if (pos == end_) {
        // A run that goes on in memory as well as in the file stays one piece.
        if (!pieces_.empty() && pieces_.back().data + pieces_.back().size == data)
            pieces_.back().size += size;
        else
            pieces_.push_back({pos, data, size});
        end_ = pos + size;
        return true;
    }
    // Cutting at both ends turns the overwritten range into whole pieces. The second cut inserts
    // behind `first`, so that index stays right. Writing 8 bytes at 40 into one piece [0,100)
    // leaves [0,40), [40,48) and [48,100).
    const size_t first = cut(pos);
    const size_t last = cut(std::min(end_, pos + size));
    pieces_.erase(pieces_.begin() + static_cast<std::ptrdiff_t>(first),
                  pieces_.begin() + static_cast<std::ptrdiff_t>(last));
    pieces_.insert(pieces_.begin() + static_cast<std::ptrdiff_t>(first), {pos, data, size});
    end_ = std::max(end_, pos + size);
    return true;
}

std::pair<std::vector<SparseFile::Piece>, std::vector<SparseFile::Piece>> SparseFile::split_at(
    uint64_t pos) const {
    // Cuts a copy of the piece list, so this object stays as it is; the bytes themselves are not
    // copied.
    SparseFile copy = *this;
    const size_t at = copy.cut(pos);
    const auto middle = copy.pieces_.begin() + static_cast<std::ptrdiff_t>(at);
    return {std::vector<Piece>(copy.pieces_.begin(), middle),
            std::vector<Piece>(middle, copy.pieces_.end())};
}

LayoutOutput::LayoutOutput() = default;

void LayoutOutput::add_sample_memory(const uint8_t* data, size_t size) {
    if (!data || size == 0) return;
    const auto start = reinterpret_cast<uintptr_t>(data);
    // Registering the same start again keeps the longer range.
    uintptr_t& end = samples_[start];
    end = std::max(end, start + size);
}

// Looks at just the last range starting at or before `data`. Given [1000,1500), 300 bytes at 1200
// are inside, but 301 are not and get copied.
bool LayoutOutput::is_sample_memory(const uint8_t* data, size_t size) const {
    const auto start = reinterpret_cast<uintptr_t>(data);
    auto it = samples_.upper_bound(start);
    if (it == samples_.begin()) return false;
    --it;
    return start + size <= it->second;
}

Result<void> LayoutOutput::attach(AVFormatContext* ctx) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(OUTPUT_BUFFER));
    if (!buffer) return make_error("av_malloc failed");
    AVIOContext* pb =
        avio_alloc_context(buffer, OUTPUT_BUFFER, 1, this, nullptr, write_packet, seek);
    if (!pb) {
        av_free(buffer);
        return make_error("avio_alloc_context failed");
    }
    // Large writes reach `on_write` with the caller's own pointer, so samples are seen where
    // they lie instead of in the buffer.
    pb->direct = 1;
    ctx->pb = pb;
    // This flag keeps libavformat from closing `pb` itself, and the muxer's context deleter uses
    // it to choose `release`.
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    ctx->opaque = this;
    ctx->io_open = open_for_reading;
    ctx->io_close2 = close_reading;
    return {};
}

void LayoutOutput::release(AVFormatContext* ctx) {
    free_context(&ctx->pb);
}

// A write or an open out of the expected shape is let through, so that the writer finishes, and
// only `take` refuses the result.
int LayoutOutput::on_write(const uint8_t* data, int size) {
    if (size < 0) return AVERROR(EINVAL);
    const auto n = static_cast<size_t>(size);
    const uint8_t* kept = is_sample_memory(data, n) ? data : store_->keep(data, n);
    bool written = false;
    switch (stage_) {
        case Stage::Data:
            written = data_.write(pos_, kept, n);
            break;
        case Stage::Shifting:
            break;  // the moved data would come here; nothing was read back to move
        case Stage::Index:
            // The first write of this stage fixes where the index begins.
            if (!index_) index_.emplace(pos_);
            written = index_->write(pos_, kept, n);
            break;
    }
    if (!written) faulted_ = true;
    // Advances even after a refused write, so the writer's idea of its position stays consistent.
    pos_ += n;
    return size;
}

int64_t LayoutOutput::on_seek(int64_t offset, int whence) {
    const uint64_t end = index_ ? std::max(data_.end(), index_->end()) : data_.end();
    int64_t to = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            // Returns before the stage check below, so a size query does not count as the first
            // seek after the read-back was opened.
            return static_cast<int64_t>(end);
        case SEEK_SET:
            to = offset;
            break;
        case SEEK_CUR:
            to = static_cast<int64_t>(pos_) + offset;
            break;
        case SEEK_END:
            to = static_cast<int64_t>(end) + offset;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (to < 0) return AVERROR(EINVAL);
    pos_ = static_cast<uint64_t>(to);
    if (stage_ == Stage::Shifting) {
        shift_seek_ = pos_;
        stage_ = Stage::Index;
    }
    return to;
}

int LayoutOutput::on_open_for_reading(AVIOContext** pb) {
    // A second read-back is outside the expected shape.
    if (stage_ != Stage::Data) faulted_ = true;
    auto* buffer = static_cast<unsigned char*>(av_malloc(READ_BUFFER));
    if (!buffer) return AVERROR(ENOMEM);
    *pb = avio_alloc_context(buffer, READ_BUFFER, 0, this, read_nothing, nullptr, seek_nothing);
    if (!*pb) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    stage_ = Stage::Shifting;
    return 0;
}

std::optional<Mp4Layout> LayoutOutput::take() {
    // The index must fill exactly the room the move would have made, inside the data.
    // The data can change only before the read-back.
    if (faulted_ || stage_ != Stage::Index || !index_) return {};
    const uint64_t at = index_->begin();
    const uint64_t size = index_->end() - at;
    // An index at 40 that is 500 bytes long needs the moved data to have started at 540.
    if (size == 0 || at > data_.end() || at + size != shift_seek_) return {};

    Mp4Layout layout;
    const auto [before, after] = data_.split_at(at);
    for (const auto* part : {&before, &index_->pieces(), &after})
        for (const SparseFile::Piece& p : *part) layout.pieces_.emplace_back(p.data, p.size);
    layout.size_ = data_.end() - data_.begin() + size;
    // The pieces point into the store, so its ownership goes along; the writer must be finished by
    // now.
    layout.store_ = std::move(store_);
    return layout;
}

}  // namespace brenvik::ff
