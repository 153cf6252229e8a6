/*
 * Covers an X screen with one window and paints it in colours that a test can look for in what it
 * captures. The calling thread and an animation thread share one xcb connection, and State's mutex
 * keeps their batches of drawing apart. Painting from the calling thread ends in a round trip, so
 * the picture is on the window when the call returns; the moving bar only flushes. The bar and the
 * noise use the same flag and thread, so only one can run at a time, and stop_bars must come
 * before the next start.
 */
#include "support/x_painter.hpp"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <vector>

namespace brenvik::testing_support {

struct XPainter::State {
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_window_t window = 0;
    xcb_gcontext_t gc = 0;
    std::mutex mutex;  // one painter at a time on the connection

    // The server handles a client's requests in order, so the reply to this cheap question proves
    // that all requests sent before it are done. The reply's content is not needed, only its
    // arrival.
    void sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
    // The caller holds the mutex, since the colour set on the shared gc must still be there when
    // the rectangle is drawn. This only queues requests; the caller has to sync or flush. The rgb
    // value goes in as the raw pixel, which fits a true-colour visual laid out as 0xRRGGBB.
    void fill_locked(const PaintRect& r) {
        const uint32_t value = r.rgb;
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &value);
        const xcb_rectangle_t rect{r.x, r.y, r.width, r.height};
        xcb_poly_fill_rectangle(c, window, gc, 1, &rect);
    }
};

XPainter::XPainter(const std::string& display) : state_(std::make_unique<State>()) {
    int screen_number = 0;
    state_->c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
    if (xcb_connection_has_error(state_->c)) {
        std::fprintf(stderr, "XPainter: no X display (DISPLAY=%s)\n",
                     std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        std::abort();
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(state_->c));
    // xcb gives the preferred screen as an index only, so the iterator has to be stepped to it.
    for (int i = 0; i < screen_number; ++i) xcb_screen_next(&it);
    state_->screen = it.data;
    state_->window = xcb_generate_id(state_->c);
    // The values must follow the order of the mask bits: back pixel first, then override-redirect.
    // The latter keeps a window manager from framing, moving or resizing the window.
    const uint32_t values[] = {state_->screen->black_pixel, 1};
    xcb_create_window(state_->c, XCB_COPY_FROM_PARENT, state_->window, state_->screen->root, 0, 0,
                      state_->screen->width_in_pixels, state_->screen->height_in_pixels, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, state_->screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(state_->c, state_->window);
    state_->gc = xcb_generate_id(state_->c);
    xcb_create_gc(state_->c, state_->gc, state_->window, 0, nullptr);
    state_->sync();
}

XPainter::~XPainter() {
    // The thread draws through this connection, so it has to be joined before the window and the
    // connection go.
    stop_bars();
    xcb_destroy_window(state_->c, state_->window);
    state_->sync();
    xcb_disconnect(state_->c);
}

uint16_t XPainter::width() const {
    return state_->screen->width_in_pixels;
}
uint16_t XPainter::height() const {
    return state_->screen->height_in_pixels;
}

void XPainter::fill(const PaintRect& rect) {
    std::lock_guard lock(state_->mutex);
    state_->fill_locked(rect);
    state_->sync();
}

void XPainter::fill_screen(uint32_t rgb) {
    // fill takes the mutex, which is not recursive, so this must not be called with it held.
    fill({0, 0, width(), height(), rgb});
}

void XPainter::park_pointer(int16_t x, int16_t y) {
    std::lock_guard lock(state_->mutex);
    // With no source window the move is unconditional, and x and y count from the root's corner.
    xcb_warp_pointer(state_->c, XCB_NONE, state_->screen->root, 0, 0, 0, 0, x, y);
    state_->sync();
}

void XPainter::paint_quadrants() {
    // At 1920x1080 each quadrant is 960x540 and the white square starts at (928, 508). It is drawn
    // last because it overlaps all four.
    const uint16_t w = width() / 2, h = height() / 2;
    std::lock_guard lock(state_->mutex);
    state_->fill_locked({0, 0, w, h, QUADRANTS[0]});
    state_->fill_locked({static_cast<int16_t>(w), 0, w, h, QUADRANTS[1]});
    state_->fill_locked({0, static_cast<int16_t>(h), w, h, QUADRANTS[2]});
    state_->fill_locked({static_cast<int16_t>(w), static_cast<int16_t>(h), w, h, QUADRANTS[3]});
    state_->fill_locked(
        {static_cast<int16_t>(w - 32), static_cast<int16_t>(h - 32), 64, 64, 0xFFFFFF});
    state_->sync();
}

void XPainter::start_bars(int period_ms) {
    bars_running_ = true;
    // Assigning to bars_ while it still holds a running thread would terminate the process, hence
    // stop_bars before a second start.
    bars_ = std::thread([this, period_ms] {
        const uint16_t w = width(), h = height();
        // The bar runs along a strip at 7/8 of the height, leaving the quadrants' centres alone.
        const int16_t top = static_cast<int16_t>(h * 7 / 8);
        int16_t x = 0;
        auto next = std::chrono::steady_clock::now();
        while (bars_running_.load()) {
            {
                std::lock_guard lock(state_->mutex);
                // Blacking out the whole strip erases the bar's old position, so the bar leaves no
                // trail.
                state_->fill_locked({0, top, w, 16, 0x000000});
                state_->fill_locked({x, top, 64, 16, 0xFFFFFF});
                xcb_flush(state_->c);
            }
            // On a 1920 wide screen x runs 0, 8, ... 1848 and then wraps to 0, so the bar never
            // passes the right edge.
            x = static_cast<int16_t>((x + 8) % (w - 64));
            next += std::chrono::milliseconds(period_ms);
            std::this_thread::sleep_until(next);  // animation pace only
        }
    });
}

void XPainter::start_noise(int period_ms) {
    bars_running_ = true;
    bars_ = std::thread([this, period_ms] {
        const uint16_t w = width() / 2, h = height() / 2;
        // Stripes small enough for one request without the big-requests extension.
        constexpr uint16_t STRIPE_ROWS = 32;
        // For a 1920 wide screen a stripe is 960 x 32 pixels of 4 bytes, 122,880 bytes, under the
        // core protocol's limit of about 256 KiB for a request.
        std::vector<uint32_t> pixels(size_t{w} * STRIPE_ROWS);
        // The fixed seed gives the same sequence of pixels in every run.
        std::minstd_rand random(1);
        auto next = std::chrono::steady_clock::now();
        while (bars_running_.load()) {
            {
                std::lock_guard lock(state_->mutex);
                for (uint16_t y = 0; y < h; y += STRIPE_ROWS) {
                    // The last stripe may be shorter: with h = 540, sixteen full stripes cover 512
                    // rows and 28 remain. The byte count below follows rows, not the buffer's
                    // size.
                    const uint16_t rows = std::min<uint16_t>(STRIPE_ROWS, h - y);
                    for (auto& p : pixels) p = static_cast<uint32_t>(random());
                    xcb_put_image(state_->c, XCB_IMAGE_FORMAT_Z_PIXMAP, state_->window, state_->gc,
                                  w, rows, 0, static_cast<int16_t>(y), 0, 24,
                                  static_cast<uint32_t>(size_t{w} * rows * 4),
                                  reinterpret_cast<const uint8_t*>(pixels.data()));
                }
                // Waiting here keeps pictures from piling up unsent when the server is slower than
                // the period.
                state_->sync();
            }
            // The deadline advances from the previous one, not from now, so a slow round is caught
            // up rather than shifting all later ones.
            next += std::chrono::milliseconds(period_ms);
            std::this_thread::sleep_until(next);  // animation pace only
        }
    });
}

// Does nothing harmful when no animation runs. The thread looks at the flag once per round, so the
// join can take about a period.
void XPainter::stop_bars() {
    bars_running_ = false;
    if (bars_.joinable()) bars_.join();
}

}  // namespace brenvik::testing_support
