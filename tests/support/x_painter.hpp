#pragma once
// A small X client for capture tests: a borderless window over the whole screen, painted with
// known colours, optionally with bars that move on their own thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace brenvik::testing_support {

struct PaintRect {
    int16_t x, y;
    uint16_t width, height;
    uint32_t rgb;  // 0xRRGGBB
};

class XPainter {
  public:
    // Connects to the display (empty: $DISPLAY) and shows the window; aborts the test process
    // when there is no display.
    explicit XPainter(const std::string& display = {});
    ~XPainter();
    XPainter(const XPainter&) = delete;
    XPainter& operator=(const XPainter&) = delete;

    uint16_t width() const;
    uint16_t height() const;
    // Paints and returns once the server has done it.
    void fill(const PaintRect& rect);
    void fill_screen(uint32_t rgb);
    // Moves the pointer out of the way of the colours under test.
    void park_pointer(int16_t x, int16_t y);

    // The test pattern of the record tests: four quadrants of known colours with a white square
    // of 64 pixels at the centre, and a white bar
    // crossing the lower half that moves by 8 pixels every `period_ms` until `stop_bars`.
    static constexpr uint32_t QUADRANTS[4] = {0xC81E1E, 0x1EC81E, 0x1E1EC8, 0xDCDC32};
    void paint_quadrants();
    void start_bars(int period_ms);
    // Random pixels over the top left quarter of the screen, new ones every `period_ms`: a
    // picture that no encoder can shrink much, for big backlogs.
    void start_noise(int period_ms);
    // Ends the bars or the noise.
    void stop_bars();

  private:
    struct State;
    std::unique_ptr<State> state_;
    std::atomic<bool> bars_running_{false};
    std::thread bars_;
};

}  // namespace brenvik::testing_support
