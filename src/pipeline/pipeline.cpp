#include "pipeline/pipeline.hpp"

namespace brenvik {

Pipeline::Pipeline(std::shared_ptr<clip::BacklogSet> backlogs_, std::string monitor_,
                   std::optional<float> hdr_white_)
    : backlogs(std::move(backlogs_)), monitor(std::move(monitor_)), hdr_white(hdr_white_) {}

Pipeline::~Pipeline() {
    stop();
    // Release in the owner's order: backlogs first, the flags after the monitor name.
    backlogs.reset();
    monitor.clear();
    stop_flag.reset();
    monitor_changed.reset();
    failure_slot.reset();
}

std::optional<std::string> Pipeline::failure() const {
    if (auto text = failure_slot->get()) return text;
    for (const auto& thread : threads_) {
        if (thread.is_finished()) return "a recording thread has ended";
    }
    return std::nullopt;
}

void Pipeline::stop() {
    stop_flag->set();
    std::vector<Thread> threads = std::move(threads_);
    threads_.clear();
    // A panicked thread has already written its message; joining drops nothing more.
    for (auto& thread : threads) thread.join();
}

}  // namespace brenvik
