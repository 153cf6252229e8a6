// Keeps the X display busy for the video benchmark: a full-screen window with coloured quadrants
// and bars that move every frame, until it is killed.
//
// Usage: video_bench_animate [fps]   (default 60)

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "x_client.hpp"

int main(int argc, char** argv) {
    const int fps = argc > 1 ? std::atoi(argv[1]) : 60;
    const auto [c, window, gc, w, h] = brenvik::bench::full_screen_window(0);
    auto fill = [&](int x, int y, int rw, int rh, uint32_t rgb) {
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &rgb);
        const xcb_rectangle_t r{static_cast<int16_t>(x), static_cast<int16_t>(y),
                                static_cast<uint16_t>(rw), static_cast<uint16_t>(rh)};
        xcb_poly_fill_rectangle(c, window, gc, 1, &r);
    };
    const uint32_t colours[] = {0xC81E1E, 0x1EC81E, 0x1E1EC8, 0xDCDC32};
    auto next = std::chrono::steady_clock::now();
    for (unsigned frame = 0;; ++frame) {
        for (int q = 0; q < 4; ++q) fill(q % 2 * w / 2, q / 2 * h / 2, w / 2, h / 2, colours[q]);
        // Eight bars of different speeds, so every frame differs from the one before.
        for (int b = 0; b < 8; ++b) {
            const int x = static_cast<int>((frame * (4 + 3 * b)) % (w - 120));
            fill(x, 40 + b * (h - 120) / 8, 120, 60, 0xFFFFFF - 0x202020 * b);
        }
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (xcb_connection_has_error(c)) return 0;
        next += std::chrono::microseconds(1'000'000 / fps);
        std::this_thread::sleep_until(next);
    }
}
