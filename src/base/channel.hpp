#pragma once
// An unbounded multi-producer, single-consumer queue that keeps the order of sending. A send
// never blocks; it fails only when the receiver is gone. An empty channel and one whose senders
// are all gone both read as holding nothing to `try_recv`; `recv_timeout` tells them apart.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/error.hpp"

namespace brenvik {

namespace channel_detail {

template <class T>
struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> queue;
    bool receiver_alive = true;
    int senders = 0;
};

}  // namespace channel_detail

template <class T>
class Sender {
  public:
    explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {
        attach();
    }
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            detach();
            state_ = other.state_;
            attach();
        }
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            detach();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { detach(); }

    // False when the receiver no longer exists; the value is then dropped.
    bool send(T value) const {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return false;
        state_->queue.push_back(std::move(value));
        state_->changed.notify_one();
        return true;
    }

  private:
    void attach() {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    // The last sender to go wakes a receiver that waits for it.
    void detach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        if (--state_->senders == 0) state_->changed.notify_one();
    }

    std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
class Receiver {
  public:
    explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    std::optional<T> try_recv() {
        std::lock_guard lock(state_->mutex);
        if (state_->queue.empty()) return std::nullopt;
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        return value;
    }

    // The next value, waiting up to `limit` for it; an error when the time runs out or when the
    // channel is empty and every sender is gone.
    Result<T> recv_timeout(std::chrono::milliseconds limit) {
        std::unique_lock lock(state_->mutex);
        const bool ready = state_->changed.wait_for(
            lock, limit, [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (!state_->queue.empty()) {
            T value = std::move(state_->queue.front());
            state_->queue.pop_front();
            return value;
        }
        if (!ready) return make_error("timed out waiting on channel");
        return make_error("channel is empty and sending half is closed");
    }

  private:
    void close() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        state_->queue.clear();
    }

    std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<channel_detail::State<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace brenvik
