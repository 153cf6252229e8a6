#pragma once
// The benchmarks' X client: a full-screen window to paint on, and the press of the tray
// application's save hotkey, Alt+F10, through XTest.

#include <X11/keysym.h>
#include <time.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

namespace brenvik::bench {

struct Window {
    xcb_connection_t* connection;
    xcb_window_t window;
    xcb_gcontext_t gc;
    uint16_t width, height;
};

// A borderless window over the whole screen with a graphics context on it; ends the process when
// there is no display.
inline Window full_screen_window(uint32_t background) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fputs("no display\n", stderr);
        std::exit(1);
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint16_t w = screen->width_in_pixels, h = screen->height_in_pixels;
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t values[] = {background, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, w, h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    return {c, window, gc, w, h};
}

// Presses and releases Alt+F10; returns the monotonic clock in milliseconds when F10 went down.
inline int64_t press_save_hotkey() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_key_symbols_t* syms = xcb_key_symbols_alloc(c);
    xcb_keycode_t* alt = xcb_key_symbols_get_keycode(syms, XK_Alt_L);
    xcb_keycode_t* f10 = xcb_key_symbols_get_keycode(syms, XK_F10);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    int64_t pressed = 0;
    for (auto [type, key] : {std::pair{XCB_KEY_PRESS, alt[0]},
                             {XCB_KEY_PRESS, f10[0]},
                             {XCB_KEY_RELEASE, f10[0]},
                             {XCB_KEY_RELEASE, alt[0]}}) {
        xcb_test_fake_input(c, static_cast<uint8_t>(type), key, XCB_CURRENT_TIME, root, 0, 0, 0);
        xcb_flush(c);
        if (type == XCB_KEY_PRESS && key == f10[0]) {
            timespec t;
            clock_gettime(CLOCK_MONOTONIC, &t);
            pressed = int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1'000'000;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::free(alt);
    std::free(f10);
    xcb_key_symbols_free(syms);
    xcb_disconnect(c);
    return pressed;
}

}  // namespace brenvik::bench
