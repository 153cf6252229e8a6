/*
 * Runs a capture source and hands its newest picture to a reader that polls for it. The source's
 * handler swaps each picture into a shared slot, and `latest_frame` copies the pointer out under
 * the same mutex. The handlers refer to the slot and the flags, not to the session, so a session
 * can be moved while its source runs. That shared state exists before the source starts, and is
 * let go only after the source is closed.
 */
#include "video/capture.hpp"

#include <utility>

namespace brenvik::video {

// At 60 fps this is 150,000 ticks, 15 ms against a frame of 16.67 ms. `fps` must not be 0, as it
// is the divisor.
int64_t min_update_interval_ticks(uint32_t fps) {
    return 9'000'000 / static_cast<int64_t>(fps);
}

void FrameArrivedHandler::operator()(std::shared_ptr<platform::Texture> picture,
                                     int32_t content_width, int32_t content_height) const {
    // The locked pointer keeps the slot alive to the end of this call, even if the owner closes
    // the session meanwhile.
    const std::shared_ptr<CaptureSession::Slot> s = slot.lock();
    if (!s || !picture) return;
    // The flag is only ever set here, so one differing picture marks the session for good; that
    // picture still goes into the slot.
    if (content_width != width || content_height != height)
        resized->store(true, std::memory_order_release);
    auto frame = std::make_shared<const CapturedFrame>(CapturedFrame{std::move(picture)});
    std::shared_ptr<const CapturedFrame> previous;
    {
        std::lock_guard lock(s->mutex);
        previous = std::exchange(s->frame, std::move(frame));
    }
    // `previous` goes here, outside the lock: that may return its buffer to the source.
}

Result<CaptureSession> CaptureSession::start(platform::Device& device,
                                             const platform::MonitorHandle& monitor, Cursor cursor,
                                             uint32_t fps, CaptureFormat format) {
    auto source = BRENVIK_TRY(platform::open_monitor_capture(device, monitor));
    return start_source(std::move(source), cursor, fps, format);
}

Result<CaptureSession> CaptureSession::start_source(std::unique_ptr<platform::CaptureSource> source,
                                                    Cursor cursor, uint32_t fps,
                                                    CaptureFormat format) {
    CaptureSession s;
    s.width_ = source->width();
    s.height_ = source->height();
    s.latest_ = std::make_shared<Slot>();
    s.resized_ = std::make_shared<std::atomic<bool>>(false);
    s.closed_ = std::make_shared<std::atomic<bool>>(false);
    platform::CaptureHandlers handlers;
    handlers.frame_arrived = FrameArrivedHandler{s.latest_, s.resized_, s.width_, s.height_};
    handlers.closed = [closed = s.closed_] { closed->store(true, std::memory_order_release); };
    platform::CaptureSettings settings;
    settings.cursor = cursor == Cursor::Captured;
    settings.hdr = format == CaptureFormat::Hdr;
    settings.min_update_ticks = min_update_interval_ticks(fps);
    settings.buffers = 3;
    BRENVIK_TRY(source->start(settings, std::move(handlers)));
    // Handed over only after a successful start; on failure the local pointer destroys the source.
    s.source_ = std::move(source);
    return s;
}

CaptureSession& CaptureSession::operator=(CaptureSession&& other) noexcept {
    if (this != &other) {
        close();
        source_ = std::move(other.source_);
        latest_ = std::move(other.latest_);
        resized_ = std::move(other.resized_);
        closed_ = std::move(other.closed_);
        width_ = other.width_;
        height_ = other.height_;
    }
    return *this;
}

std::shared_ptr<const CapturedFrame> CaptureSession::latest_frame() const {
    if (!latest_) return nullptr;
    std::lock_guard lock(latest_->mutex);
    return latest_->frame;
}

void CaptureSession::close() {
    // A moved-from or already closed session has no source, so closing again does nothing.
    if (source_) {
        source_->close();
        source_.reset();
    }
    latest_.reset();
    resized_.reset();
    closed_.reset();
}

}  // namespace brenvik::video
