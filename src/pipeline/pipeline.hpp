#pragma once
// A running recording as its owner sees it: the recording threads and what they share with the
// owner. Only `Pipeline::start` makes one; destroying it stops and joins the threads.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/flags.hpp"
#include "base/thread.hpp"
#include "clip/backlog.hpp"
#include "config/config.hpp"

namespace brenvik {

class Pipeline {
  public:
    // Starts a recording from the configuration; on an error nothing of the attempt is left
    // running or allocated. Runs on the caller's thread.
    static Result<std::unique_ptr<Pipeline>> start(const Config& config);

    Pipeline(std::shared_ptr<clip::BacklogSet> backlogs, std::string monitor,
             std::optional<float> hdr_white);
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;
    ~Pipeline();

    // The stored failure text, else "a recording thread has ended" when a thread has finished,
    // else nothing. Owner's thread; never blocks.
    std::optional<std::string> failure() const;

    // Sets the stop flag and joins every thread, video first; a second call joins nothing.
    void stop();

    // Owner's thread only.
    void add_thread(Thread thread) { threads_.push_back(std::move(thread)); }

    // Shared with the recording threads; each save clones `backlogs`.
    std::shared_ptr<clip::BacklogSet> backlogs;
    std::string monitor;  // device name of the captured monitor
    std::optional<float> hdr_white;
    std::shared_ptr<StopFlag> stop_flag = std::make_shared<StopFlag>();
    std::shared_ptr<MonitorChangedFlag> monitor_changed = std::make_shared<MonitorChangedFlag>();
    std::shared_ptr<FailureSlot> failure_slot = std::make_shared<FailureSlot>();

  private:
    std::vector<Thread> threads_;  // video, audio capture in source order, audio mix
};

}  // namespace brenvik
