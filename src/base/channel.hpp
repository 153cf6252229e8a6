#pragma once
// An unbounded multi-producer, single-consumer queue that keeps the order of sending. A send
// never blocks; it fails only when the receiver is gone. An empty channel and one whose senders
// are all gone both read as holding nothing.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace brenvik {

namespace channel_detail {

template <class T>
struct State {
    std::mutex mutex;
    std::deque<T> queue;
    bool receiver_alive = true;
};

}  // namespace channel_detail

template <class T>
class Sender {
  public:
    explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

    // False when the receiver no longer exists; the value is then dropped.
    bool send(T value) const {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return false;
        state_->queue.push_back(std::move(value));
        return true;
    }

  private:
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
