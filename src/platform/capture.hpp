#pragma once
// Screen capture of one monitor. The core's `CaptureSession` owns a source, starts it once and
// closes it once; the source delivers pictures from a thread of its own.
//
// Contract for backends:
// - `size` is the monitor's size when the source was opened; the pictures have this size.
// - After `start`, `frame_arrived` is called from the source's own thread (never the caller's)
//   for each new picture, with the content size the monitor has now; the picture holds one of
//   `buffers` buffers until the last reference to it is dropped. When every buffer is held, the
//   source waits instead of allocating more.
// - `closed` is called once from the same thread when the monitor goes away.
// - `close` stops delivery and returns after the last call of either handler has ended.
// - `follow_ticks` may be called from the owner's thread at any time after `start`: it tells the
//   ticks at which the owner takes the newest picture. A source that grabs on a clock of its own
//   may then time its pictures to arrive just before them; the minimum update interval holds
//   either way. A source driven by the system's own events ignores it.

#include <cstdint>
#include <functional>
#include <memory>

#include "base/error.hpp"
#include "platform/graphics.hpp"

namespace brenvik::platform {

struct CaptureSettings {
    bool cursor = false;
    bool hdr = false;              // Rgba16f pictures instead of Bgra8
    int64_t min_update_ticks = 0;  // 100-ns units between two pictures at least
    uint32_t buffers = 3;
};

struct CaptureHandlers {
    std::function<void(std::shared_ptr<Texture> picture, int32_t content_width,
                       int32_t content_height)>
        frame_arrived;
    std::function<void()> closed;
};

class CaptureSource {
  public:
    virtual ~CaptureSource() = default;
    virtual int32_t width() const = 0;
    virtual int32_t height() const = 0;
    virtual Result<void> start(const CaptureSettings& settings, CaptureHandlers handlers) = 0;
    virtual void close() = 0;
    // Tick i is due at start + ⌊i × 10^7 / fps⌋ (100-ns units of clock_now).
    virtual void follow_ticks(int64_t start, uint32_t fps) {
        (void)start;
        (void)fps;
    }
};

Result<std::unique_ptr<CaptureSource>> open_monitor_capture(Device& device,
                                                            const MonitorHandle& monitor);

}  // namespace brenvik::platform
