#pragma once
// The frame timer of the video loop.

#include <cstdint>
#include <memory>

#include "base/error.hpp"

namespace brenvik::platform {

class FrameTimer {
  public:
    virtual ~FrameTimer() = default;
    // Waits until `clock_now` reaches `due_ticks`; false when the wait failed (the caller goes on
    // without waiting).
    virtual bool wait_until(int64_t due_ticks) = 0;
};

Result<std::unique_ptr<FrameTimer>> create_frame_timer();

}  // namespace brenvik::platform
