#pragma once
// An owned, named thread. A panic inside it ends the thread (after its message is written to
// standard error) without ending the process; `is_finished` then reports true, as it does after a
// normal return. The destructor joins. The body may be move-only: it runs once, on the thread.
// An empty name leaves the thread unnamed; its panic then reports it as "<unnamed>".

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace brenvik {

enum class ThreadPriority { Normal, Highest };

class Thread {
  public:
    Thread() = default;
    Thread(std::string name, std::move_only_function<void()> body,
           ThreadPriority priority = ThreadPriority::Normal);
    Thread(Thread&&) noexcept = default;
    Thread& operator=(Thread&&) noexcept;
    ~Thread();

    bool joinable() const { return thread_.joinable(); }
    bool is_finished() const { return state_ && state_->finished.load(std::memory_order_acquire); }
    // True when the body ended by a panic.
    bool panicked() const { return state_ && state_->panicked.load(std::memory_order_acquire); }
    void join();
    void detach();

  private:
    struct State {
        std::atomic<bool> finished{false};
        std::atomic<bool> panicked{false};
    };
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// Starts a detached thread (save, sound, opener threads); a panic ends only that thread.
void spawn_detached(std::string name, std::move_only_function<void()> body);

// Names the calling thread; best effort.
void set_current_thread_name(const std::string& name);

}  // namespace brenvik
