#pragma once
// A capture source for unit tests: the test decides when pictures arrive and when the monitor
// changes or goes away, from whichever thread it likes.

#include <mutex>
#include <optional>
#include <utility>

#include "platform/capture.hpp"

namespace brenvik::video::testing {

class FakeCaptureSource final : public platform::CaptureSource {
  public:
    struct Shared {
        std::mutex mutex;
        platform::CaptureHandlers handlers;  // guarded by mutex; empty after close
        platform::CaptureSettings settings;
        bool started = false;
        std::optional<std::pair<int64_t, uint32_t>> ticks;  // the last follow_ticks
    };

    FakeCaptureSource(int32_t w, int32_t h, std::shared_ptr<Shared> shared)
        : w_(w), h_(h), shared_(std::move(shared)) {}

    int32_t width() const override { return w_; }
    int32_t height() const override { return h_; }
    Result<void> start(const platform::CaptureSettings& s, platform::CaptureHandlers h) override {
        std::lock_guard lock(shared_->mutex);
        shared_->settings = s;
        shared_->handlers = std::move(h);
        shared_->started = true;
        return {};
    }
    void close() override {
        std::lock_guard lock(shared_->mutex);
        shared_->handlers = {};
    }
    void follow_ticks(int64_t start, uint32_t fps) override {
        std::lock_guard lock(shared_->mutex);
        shared_->ticks.emplace(start, fps);
    }

  private:
    int32_t w_, h_;
    std::shared_ptr<Shared> shared_;
};

// What the fake's own thread would do.
inline void deliver(FakeCaptureSource::Shared& s, std::shared_ptr<platform::Texture> t, int32_t w,
                    int32_t h) {
    std::lock_guard lock(s.mutex);
    if (s.handlers.frame_arrived) s.handlers.frame_arrived(std::move(t), w, h);
}
inline void close_monitor(FakeCaptureSource::Shared& s) {
    std::lock_guard lock(s.mutex);
    if (s.handlers.closed) s.handlers.closed();
}

}  // namespace brenvik::video::testing
