#pragma once
// A program started in the background for a whole-program test, killed when the object goes.

#include <memory>
#include <string>
#include <vector>

namespace brenvik::testing_support {

class BackgroundProcess {
  public:
    explicit BackgroundProcess(const std::vector<std::string>& argv);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    int pid() const { return pid_; }

  private:
    int pid_ = -1;
};

// Starts a private Xvfb with the given extra arguments and returns its display (":N"); the
// server lives as long as `server`.
std::string start_private_xvfb(std::unique_ptr<BackgroundProcess>& server,
                               const std::vector<std::string>& extra_args);

}  // namespace brenvik::testing_support
