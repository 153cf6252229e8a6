#pragma once
// A program started in the background for a whole-program test, killed when the object goes.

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

}  // namespace brenvik::testing_support
