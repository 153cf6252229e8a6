/*
 * Runs a body on a new thread, turning a Panic into a printed message and a flag. Owned threads
 * publish the outcome through a state shared with the running lambda; detached ones discard it.
 */
#include "base/thread.hpp"

#include "base/panic.hpp"
#include "platform/threads.hpp"

namespace brenvik {

namespace {

void run_body(const std::string& name, ThreadPriority priority,
              std::move_only_function<void()>& body, bool& panicked) {
    if (!name.empty()) platform::set_thread_name(name);
    if (priority == ThreadPriority::Highest) platform::raise_thread_priority();
    // Only Panic is caught; another exception leaving the body would reach std::terminate and end
    // the process.
    try {
        body();
    } catch (const Panic& p) {
        report_panic(name.empty() ? "<unnamed>" : name.c_str(), p);
        panicked = true;
    }
}

}  // namespace

Thread::Thread(std::string name, std::move_only_function<void()> body, ThreadPriority priority)
    : state_(std::make_shared<State>()) {
    // The lambda holds its own reference to the state, so it can still store the outcome after a
    // detach or once the Thread object is gone.
    thread_ = std::thread(
        [state = state_, name = std::move(name), body = std::move(body), priority]() mutable {
            bool panicked = false;
            run_body(name, priority, body, panicked);
            // Stored before `finished`, so whoever sees the thread finished also reads the final
            // `panicked`.
            state->panicked.store(panicked, std::memory_order_release);
            state->finished.store(true, std::memory_order_release);
        });
}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        // Assigning over a joinable std::thread would terminate the process, so this waits for the
        // old body first.
        join();
        state_ = std::move(other.state_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

Thread::~Thread() {
    join();
}

void Thread::join() {
    if (thread_.joinable()) thread_.join();
}

void Thread::detach() {
    if (thread_.joinable()) thread_.detach();
}

void spawn_detached(std::string name, std::move_only_function<void()> body) {
    std::thread([name = std::move(name), body = std::move(body)]() mutable {
        bool panicked = false;
        run_body(name, ThreadPriority::Normal, body, panicked);
    }).detach();
}

void set_current_thread_name(const std::string& name) {
    platform::set_thread_name(name);
}

}  // namespace brenvik
