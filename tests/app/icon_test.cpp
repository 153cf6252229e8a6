/*
 * Checks the icon's pixels: a disc with soft edges on a clear ground, whose colour depends on the
 * recording state and whose shape does not.
 */
#include "app/icon.hpp"

#include <gtest/gtest.h>

namespace brenvik::app {
namespace {

// Rows lie one after another with four bytes per pixel and alpha last: with a size of 32, pixel
// (15, 4) has its alpha at (4 × 32 + 15) × 4 + 3 = 575.
uint8_t alpha_at(const IconPixels& pixels, uint32_t x, uint32_t y) {
    return pixels[(y * ICON_SIZE + x) * 4 + 3];
}

TEST(IconPixels, AlphaAtListedPixels) {
    const auto pixels = icon_pixels(false);
    struct Case {
        uint32_t x, y;
        uint8_t alpha;
    };
    const Case cases[] = {
        {15, 15, 255}, {16, 16, 255}, {15, 3, 0},   {15, 4, 252}, {11, 4, 38},
        {12, 4, 122},  {13, 4, 186},  {14, 4, 230}, {16, 4, 252}, {17, 4, 230},
        {18, 4, 186},  {19, 4, 122},  {20, 4, 38},  {0, 0, 0},    {31, 31, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(alpha_at(pixels, c.x, c.y), c.alpha) << c.x << "," << c.y;
    }
}

TEST(IconPixels, DiscCountsBorderAndSymmetry) {
    const auto pixels = icon_pixels(true);
    int opaque = 0, edge = 0, clear = 0;
    for (uint32_t y = 0; y < ICON_SIZE; ++y) {
        for (uint32_t x = 0; x < ICON_SIZE; ++x) {
            const uint8_t a = alpha_at(pixels, x, y);
            (a == 255 ? opaque : a == 0 ? clear : edge)++;
            if (x < 4 || y < 4 || x >= ICON_SIZE - 4 || y >= ICON_SIZE - 4) {
                EXPECT_EQ(a, 0) << x << "," << y;
            }
            // Mirrored left to right, top to bottom and across the diagonal, the disc must be the
            // same; its centre lies between pixels 15 and 16.
            EXPECT_EQ(a, alpha_at(pixels, ICON_SIZE - 1 - x, y)) << x << "," << y;
            EXPECT_EQ(a, alpha_at(pixels, x, ICON_SIZE - 1 - y)) << x << "," << y;
            EXPECT_EQ(a, alpha_at(pixels, y, x)) << x << "," << y;
        }
    }
    // The three counts add up to 1024, all pixels of a 32 × 32 icon.
    EXPECT_EQ(opaque, 408);
    EXPECT_EQ(edge, 76);
    EXPECT_EQ(clear, 540);
}

TEST(IconPixels, StatesDifferOnlyInColour) {
    const auto recording = icon_pixels(true);
    const auto idle = icon_pixels(false);
    EXPECT_EQ(recording.size(), 4096u);
    // The colour is not multiplied by alpha: clear pixels carry it in full too.
    for (size_t i = 0; i < recording.size(); i += 4) {
        EXPECT_EQ(recording[i + 3], idle[i + 3]);
        EXPECT_EQ(recording[i], 0xE0);
        EXPECT_EQ(recording[i + 1], 0x28);
        EXPECT_EQ(recording[i + 2], 0x28);
        EXPECT_EQ(idle[i], 0x80);
        EXPECT_EQ(idle[i + 1], 0x80);
        EXPECT_EQ(idle[i + 2], 0x80);
    }
    EXPECT_EQ(icon_pixels(true), recording);
}

}  // namespace
}  // namespace brenvik::app
