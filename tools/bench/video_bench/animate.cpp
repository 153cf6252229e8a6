// Keeps the X display busy for the video benchmark with a picture that changes every frame and
// costs the encoder what busy real content costs: fine detail in bands that scroll at different
// speeds and directions, and one band whose detail jumps to another place every frame. The
// number of the frame is stamped into the top-left corner (counter_stamp.hpp). Frame n is drawn
// at n / fps seconds after the start; a frame that is due while an earlier one is late is left
// out, so the counter always says when its picture was due. Runs until it is killed.
//
// Usage: video_bench_animate [fps]   (default 60)

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "counter_stamp.hpp"
#include "x_client.hpp"

namespace {

using brenvik::bench::COUNTER_BITS;
using brenvik::bench::COUNTER_BLOCK;

// A texture of width w and height h in the screen's 32-bit layout: smooth colour fields crossed
// by thin lines, small letter-like marks and noise, so that no block of it is flat.
std::vector<uint32_t> make_texture(int w, int h) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    std::mt19937 rng(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double fx = x * 0.013, fy = y * 0.017;
            const auto r = static_cast<uint32_t>(128 + 90 * std::sin(fx + 2 * std::sin(fy)));
            const auto g = static_cast<uint32_t>(128 + 90 * std::sin(fy * 1.3 + std::cos(fx)));
            const auto b = static_cast<uint32_t>(128 + 90 * std::cos((fx + fy) * 0.7));
            const uint32_t noise = rng() % 48;
            px[static_cast<size_t>(y) * w + x] =
                ((r + noise) / 2 + 40) << 16 | ((g + noise) / 2 + 40) << 8 | ((b + noise) / 2 + 40);
        }
    // Marks like text: short strokes on a grid of 8 x 14 cells.
    for (int cy = 0; cy + 14 <= h; cy += 14)
        for (int cx = 0; cx + 8 <= w; cx += 8) {
            if (rng() % 3 == 0) continue;
            const uint32_t ink = rng() % 2 ? 0x101010 : 0xF0F0F0;
            for (int s = 0; s < 3; ++s) {
                const int x = cx + 1 + static_cast<int>(rng() % 6);
                const int y = cy + 2 + static_cast<int>(rng() % 10);
                const bool across = rng() % 2;
                for (int k = 0; k < 4; ++k) {
                    const int px_x = across ? std::min(x + k, cx + 7) : x;
                    const int px_y = across ? y : std::min(y + k, cy + 13);
                    px[static_cast<size_t>(px_y) * w + px_x] = ink;
                }
            }
        }
    return px;
}

void put_image(xcb_connection_t* c, xcb_drawable_t d, xcb_gcontext_t gc, int x, int y, int w, int h,
               const uint32_t* px, uint8_t depth) {
    // In row chunks that stay well below the request size limit.
    const int rows = std::max(1, (1 << 20) / (4 * w));
    for (int r = 0; r < h; r += rows) {
        const int n = std::min(rows, h - r);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, d, gc, static_cast<uint16_t>(w),
                      static_cast<uint16_t>(n), static_cast<int16_t>(x),
                      static_cast<int16_t>(y + r), 0, depth, static_cast<uint32_t>(4 * w * n),
                      reinterpret_cast<const uint8_t*>(px + static_cast<size_t>(r) * w));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int fps = argc > 1 ? std::atoi(argv[1]) : 60;
    const auto [c, window, gc, w, h] = brenvik::bench::full_screen_window(0);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint8_t depth = screen->root_depth;

    // The texture is twice the screen's width, so that a band can scroll across a whole screen.
    const int tw = 2 * w;
    const xcb_pixmap_t texture = xcb_generate_id(c);
    xcb_create_pixmap(c, depth, texture, window, static_cast<uint16_t>(tw), h);
    const std::vector<uint32_t> pixels = make_texture(tw, h);
    put_image(c, texture, gc, 0, 0, tw, h, pixels.data(), depth);

    // Six bands: five scroll (pixels a frame at 60 fps, scaled to the picture rate), one jumps.
    constexpr int BANDS = 6;
    constexpr int SPEEDS[BANDS] = {3, -7, 0, 12, -2, 5};
    constexpr int JUMPING = 2;
    std::mt19937 rng(11);
    std::vector<uint32_t> stamp(size_t{2} * COUNTER_BITS * COUNTER_BLOCK * COUNTER_BLOCK);

    const auto period = std::chrono::nanoseconds(1'000'000'000 / fps);
    const auto t0 = std::chrono::steady_clock::now();
    for (int64_t frame = 0;;) {
        const double at60 = static_cast<double>(frame) * 60.0 / fps;
        for (int b = 0; b < BANDS; ++b) {
            const int y = b * h / BANDS, bh = (b + 1) * h / BANDS - y;
            int sx, sy = y;
            if (b == JUMPING) {
                sx = static_cast<int>(rng() % static_cast<uint32_t>(tw - w));
                sy = static_cast<int>(rng() % static_cast<uint32_t>(h - bh));
            } else {
                const long shift = std::lround(at60 * SPEEDS[b]);
                sx = static_cast<int>(((shift % w) + w) % w);
            }
            xcb_copy_area(c, texture, window, gc, static_cast<int16_t>(sx),
                          static_cast<int16_t>(sy), 0, static_cast<int16_t>(y), w,
                          static_cast<uint16_t>(bh));
        }
        // The counter last, in one request, so that a grab sees all of it or none.
        for (int row = 0; row < 2; ++row)
            for (int bit = 0; bit < COUNTER_BITS; ++bit) {
                const bool one = ((frame >> bit) & 1) != row;
                for (int y = row * COUNTER_BLOCK; y < (row + 1) * COUNTER_BLOCK; ++y)
                    for (int x = 0; x < COUNTER_BLOCK; ++x)
                        stamp[static_cast<size_t>(y) * COUNTER_BITS * COUNTER_BLOCK +
                              bit * COUNTER_BLOCK + x] = one ? 0xFFFFFF : 0x000000;
            }
        put_image(c, window, gc, 0, 0, COUNTER_BITS * COUNTER_BLOCK, 2 * COUNTER_BLOCK,
                  stamp.data(), depth);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (xcb_connection_has_error(c)) return 0;
        // The next frame, or the one due now when this one was late.
        const int64_t next =
            std::max<int64_t>(frame + 1, (std::chrono::steady_clock::now() - t0) / period);
        std::this_thread::sleep_until(t0 + next * period);
        frame = next;
    }
}
