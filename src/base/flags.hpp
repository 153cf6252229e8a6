#pragma once
// The three small objects a recording and its owner share: the stop flag, the monitor-changed
// flag and the slot that keeps the first failure text of a recording thread. Each is held through
// a shared_ptr by every party and lives as long as its last holder.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace brenvik {

// Set once by the owner; polled by every recording thread. Publishes no other data.
class StopFlag {
  public:
    void set() { value_.store(true, std::memory_order_relaxed); }
    bool is_set() const { return value_.load(std::memory_order_relaxed); }

  private:
    std::atomic<bool> value_{false};
};

// Written once by the video thread before it offers its text to the `FailureSlot`; the release
// store pairs with the slot's lock so an owner that sees the text also sees this value.
class MonitorChangedFlag {
  public:
    void store(bool value) { value_.store(value, std::memory_order_release); }
    bool load() const { return value_.load(std::memory_order_acquire); }

  private:
    std::atomic<bool> value_{false};
};

// A text that can be set once: the first stored text stays, later ones are dropped.
class FailureSlot {
  public:
    // True when this text was stored.
    bool set(std::string text);
    std::optional<std::string> get() const;

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;  // guarded by mutex_
};

}  // namespace brenvik
