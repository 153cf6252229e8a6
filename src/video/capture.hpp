#pragma once
// The screen capture of one monitor. No queue: each arriving picture replaces the previous one in
// a latest-frame slot, and the video loop takes whatever is newest at its tick.
//
// Threads: the source's own thread runs the two handlers (slot replacement, `resized`, `closed`);
// the owner (the video thread) calls `latest_frame`, reads the flags and finally closes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/error.hpp"
#include "platform/capture.hpp"
#include "platform/graphics.hpp"

namespace brenvik::video {

struct CapturedFrame {
    std::shared_ptr<platform::Texture> texture;  // holds one of the source's buffers
};

// Whether the pointer is drawn into the pictures.
enum class Cursor { Hidden, Captured };
// An HDR monitor's pictures come as Rgba16f, an SDR monitor's as Bgra8.
enum class CaptureFormat { Sdr, Hdr };

class CaptureSession {
  public:
    struct Slot {
        std::mutex mutex;
        std::shared_ptr<const CapturedFrame> frame;  // guarded by mutex
    };

    // Starts capturing the monitor on the device.
    static Result<CaptureSession> start(platform::Device& device,
                                        const platform::MonitorHandle& monitor, Cursor cursor,
                                        uint32_t fps, CaptureFormat format);
    // Starts a source that is already open (what `start` does after opening the monitor).
    static Result<CaptureSession> start_source(std::unique_ptr<platform::CaptureSource> source,
                                               Cursor cursor, uint32_t fps, CaptureFormat format);

    CaptureSession(CaptureSession&&) noexcept = default;
    CaptureSession& operator=(CaptureSession&&) noexcept;
    ~CaptureSession() { close(); }

    // The newest frame, or none before the first one arrived. The slot keeps it.
    std::shared_ptr<const CapturedFrame> latest_frame() const;
    // The video loop's ticks, for a source that can time its pictures to them.
    void follow_ticks(int64_t start, uint32_t fps) {
        if (source_) source_->follow_ticks(start, fps);
    }
    bool resized() const { return resized_ && resized_->load(std::memory_order_acquire); }
    bool closed() const { return closed_ && closed_->load(std::memory_order_acquire); }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

    // Stops the capture; a frame the caller still holds stays valid.
    void close();

  private:
    CaptureSession() = default;

    std::unique_ptr<platform::CaptureSource> source_;
    std::shared_ptr<Slot> latest_;
    std::shared_ptr<std::atomic<bool>> resized_;
    std::shared_ptr<std::atomic<bool>> closed_;
    int32_t width_ = 0;
    int32_t height_ = 0;
};

// What the source's thread runs for every picture. It holds the slot weakly: a picture that
// arrives after the session is gone finds no slot and is dropped.
struct FrameArrivedHandler {
    std::weak_ptr<CaptureSession::Slot> slot;
    std::shared_ptr<std::atomic<bool>> resized;
    int32_t width = 0;
    int32_t height = 0;

    void operator()(std::shared_ptr<platform::Texture> picture, int32_t content_width,
                    int32_t content_height) const;
};

// ⌊9,000,000 / fps⌋: nine tenths of a frame interval, in 100-ns units.
int64_t min_update_interval_ticks(uint32_t fps);

}  // namespace brenvik::video
