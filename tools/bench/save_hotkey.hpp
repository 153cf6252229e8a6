/*
 * Opens its own X connection, looks up the keycodes for left Alt and F10, and injects four fake
 * key events through XTest, with the press and release of F10 nested inside Alt's. The returned
 * time is read straight after the F10 press is sent, so a caller can compare it with other
 * readings of the same clock.
 */
#pragma once
// The benchmarks' press of the tray application's save hotkey, Alt+F10, through XTest.

#include <X11/keysym.h>
#include <time.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <utility>

namespace brenvik::bench {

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
        // Sends the buffered event now; otherwise it could wait in the buffer and the time below
        // would run ahead of the press.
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
