#pragma once
// A private X server for tests that change or restart their display, which the shared test
// display must not see. It runs under a random display number well above the low ones (a server
// that picks the lowest free number itself disturbs the servers it probes), and can be stopped
// and started again under the same number.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/background_process.hpp"

namespace brenvik::testing_support {

// The screen of the shared test display: 1920x1080 with shared-memory images and RandR.
std::vector<std::string> full_hd_screen();

class PrivateXServer {
  public:
    // `args` follow the display number on Xvfb's command line. Check `display()`: empty when
    // no server came up.
    explicit PrivateXServer(std::vector<std::string> args);

    const std::string& display() const { return display_; }
    void stop() { server_.reset(); }
    // Under the same number; false when it did not come up.
    bool start_again();

    // Runs an X client (xrandr, xdotool...) against this server to its end; its exit status.
    int run(const std::vector<std::string>& argv) const;
    // Lets the output of Xvfb switch to a 1280x720 mode as well (xrandr --output screen --mode).
    bool add_mode_1280x720() const;
    // Adds a RandR monitor of no output, or replaces the one of that name at once (xrandr's
    // --setmonitor refuses a name in use); false on an X error.
    bool set_monitor(const std::string& name, int16_t x, int16_t y, uint16_t width,
                     uint16_t height) const;

  private:
    bool start(int number);

    std::vector<std::string> args_;
    std::unique_ptr<BackgroundProcess> server_;
    std::string display_;
};

// Points $DISPLAY, which the program's own X clients connect to, at another display for the
// life of the object.
class DisplayOfTheTest {
  public:
    explicit DisplayOfTheTest(const std::string& display);
    ~DisplayOfTheTest();
    DisplayOfTheTest(const DisplayOfTheTest&) = delete;
    DisplayOfTheTest& operator=(const DisplayOfTheTest&) = delete;

  private:
    std::optional<std::string> old_;
};

}  // namespace brenvik::testing_support
