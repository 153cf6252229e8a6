#include "platform/message_loop.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/panic.hpp"
#include "platform/linux/errno_text.hpp"
#include "platform/linux/loop_source.hpp"
#include "platform/linux/stop_signals.hpp"

namespace brenvik::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// One descriptor with one owner; closed when the owner goes.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// Shares the eventfd with the loop, so a post after the loop has gone writes to a counter that
// nobody reads instead of to a closed (and perhaps reused) descriptor.
class EventFdWaker final : public Waker {
  public:
    explicit EventFdWaker(std::shared_ptr<Fd> fd) : fd_(std::move(fd)) {}
    void wake() override {
        const uint64_t one = 1;
        // Non-blocking: a full counter (EAGAIN) already means "woken".
        [[maybe_unused]] ssize_t n = ::write(fd_->get(), &one, sizeof one);
    }

  private:
    std::shared_ptr<Fd> fd_;
};

// Reads and so resets a counter descriptor (eventfd or timerfd); false when it was not ready.
bool drain_counter(int fd) {
    uint64_t count = 0;
    return ::read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

class LinuxMessageLoop final : public MessageLoop, public SourceLoop {
  public:
    LinuxMessageLoop(std::shared_ptr<Fd> wake_fd, Fd timer_fd, Fd stop_fd)
        : wake_fd_(std::move(wake_fd)),
          timer_fd_(std::move(timer_fd)),
          stop_fd_(std::move(stop_fd)),
          waker_(std::make_shared<EventFdWaker>(wake_fd_)) {}

    Result<void> start_timer(uint32_t period_ms) override {
        if (period_ms == 0) return make_error("a timer period of 0 ms is not possible");
        itimerspec period{};
        period.it_interval.tv_sec = period_ms / 1000;
        period.it_interval.tv_nsec = static_cast<long>(period_ms % 1000) * 1'000'000;
        period.it_value = period.it_interval;
        if (::timerfd_settime(timer_fd_.get(), 0, &period, nullptr) != 0)
            return make_error("the loop timer could not be started: {}", errno_text(errno));
        return {};
    }

    Message wait() override {
        for (;;) {
            if (quit_) {
                quit_ = false;
                return Message::Quit;
            }
            poll_once();
            // A quit posted by a dispatched source comes first; posted wake-ups come before the
            // timer, whose tick stays pending (the timerfd stays readable) for the next wait.
            if (quit_) continue;
            if (wake_ready_ && drain_counter(wake_fd_->get())) return Message::Wake;
            // A timerfd read gives the number of expirations since the last read, so missed
            // periods arrive as one tick.
            if (timer_ready_ && drain_counter(timer_fd_.get())) return Message::Tick;
        }
    }

    std::shared_ptr<Waker> waker() override { return waker_; }

    void post_quit() override { quit_ = true; }

    void add_source(LoopSource* source) override {
        if (std::find(sources_.begin(), sources_.end(), source) == sources_.end())
            sources_.push_back(source);
    }

    void remove_source(LoopSource* source) override { std::erase(sources_, source); }

  private:
    struct Pending {
        LoopSource* source;
        short events;
        std::optional<SteadyClock::time_point> deadline;
    };

    // One poll over the wake-up, the timer and every source; dispatches the sources that are
    // ready or whose timeout has passed.
    void poll_once() {
        const auto start = SteadyClock::now();
        // Without a stop descriptor (-1) poll skips that entry.
        std::vector<pollfd> fds = {{wake_fd_->get(), POLLIN, 0},
                                   {timer_fd_.get(), POLLIN, 0},
                                   {stop_fd_.get(), POLLIN, 0}};
        std::vector<Pending> pending;
        int timeout_ms = -1;
        for (LoopSource* source : sources_) {
            const int ms = source->timeout_ms();
            Pending p{source, source->poll_events(), std::nullopt};
            if (ms >= 0) {
                p.deadline = start + std::chrono::milliseconds(ms);
                timeout_ms = timeout_ms < 0 ? ms : std::min(timeout_ms, ms);
            }
            fds.push_back({source->fd(), p.events, 0});
            pending.push_back(p);
        }

        const int n = ::poll(fds.data(), fds.size(), timeout_ms);
        wake_ready_ = n > 0 && fds[0].revents != 0;
        timer_ready_ = n > 0 && fds[1].revents != 0;
        if (n > 0 && fds[2].revents != 0 && read_stop_signal(stop_fd_.get())) quit_ = true;
        if (n < 0) {
            // Only a signal may interrupt it; anything else means a descriptor list gone bad.
            if (errno != EINTR) panic(fmt::format("poll failed: {}", errno_text(errno)));
            return;
        }

        const auto now = SteadyClock::now();
        for (size_t i = 0; i < pending.size(); ++i) {
            const Pending& p = pending[i];
            const bool ready = fds[i + FIXED_FDS].revents != 0;
            const bool timed_out = p.deadline && now >= *p.deadline;
            if (!ready && !timed_out) continue;
            // An earlier dispatch may have removed this source.
            if (std::find(sources_.begin(), sources_.end(), p.source) == sources_.end()) continue;
            p.source->dispatch();
        }
    }

    static constexpr size_t FIXED_FDS = 3;  // wake-up, timer, stop signals

    std::shared_ptr<Fd> wake_fd_;
    Fd timer_fd_;
    Fd stop_fd_;
    std::shared_ptr<EventFdWaker> waker_;
    std::vector<LoopSource*> sources_;
    bool quit_ = false;
    bool wake_ready_ = false;
    bool timer_ready_ = false;
};

}  // namespace

Result<std::unique_ptr<MessageLoop>> MessageLoop::create() {
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return make_error("the loop's wake-up could not be made: {}", errno_text(errno));
    auto wake_fd = std::make_shared<Fd>(wake);
    const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (timer < 0) return make_error("the loop timer could not be made: {}", errno_text(errno));
    return std::make_unique<LinuxMessageLoop>(std::move(wake_fd), Fd(timer),
                                              Fd(take_stop_signals()));
}

SourceLoop& source_loop(MessageLoop& loop) {
    auto* sources = dynamic_cast<SourceLoop*>(&loop);
    if (!sources) panic("the message loop is not one of the Linux backend");
    return *sources;
}

}  // namespace brenvik::platform
