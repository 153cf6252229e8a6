// Keeps the X display busy for the video benchmark: a full-screen window with coloured quadrants
// and bars that move every frame, until it is killed.
//
// Usage: video_bench_animate [fps]   (default 60)

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    const int fps = argc > 1 ? std::atoi(argv[1]) : 60;
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "video_bench_animate: no X display\n");
        return 1;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number; ++i) xcb_screen_next(&it);
    xcb_screen_t* screen = it.data;
    const uint16_t w = screen->width_in_pixels, h = screen->height_in_pixels;
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, w, h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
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
