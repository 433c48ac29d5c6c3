// A child process that keeps a width x height screen changing in every pixel, every frame.
#pragma once

#include <sys/types.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

namespace nimbrel::bench {

// One pixel (B, G, R, 0) of the animator's pattern, which is twice as wide as the screen:
// coloured stripes and a gradient.
inline void PatternPixel(int x, int y, int height, uint8_t* bgra) {
    const int block = y - y % 8;  // the blue and green parts change every eight rows
    bgra[0] = static_cast<uint8_t>((x * 3 + block) & 0xFF);
    bgra[1] = static_cast<uint8_t>(((x / 64) % 2) ? 200 : block * 255 / height);
    bgra[2] = static_cast<uint8_t>((x ^ y) & 0xFF);
    bgra[3] = 0;
}

// The pattern shows at offset (kScrollPixels x (frame + 1)) % width in frame `frame`.
inline constexpr int kScrollPixels = 4;

// A black window over the whole screen, above everything, mapped.
inline xcb_window_t MapCoveringWindow(xcb_connection_t* c, xcb_screen_t* screen, int width,
                                      int height) {
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t values[] = {screen->black_pixel, 1};  // background, override-redirect
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    return window;
}

// Scrolls a full-screen pattern by a few pixels 60 times a second, in a child process
// so that its work is not counted for either pipeline.
inline pid_t StartAnimator(int width, int height) {
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = MapCoveringWindow(c, screen, width, height);
    const xcb_pixmap_t pattern = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pattern, window, 2 * width, height);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pattern, 0, nullptr);
    std::vector<uint8_t> row(static_cast<size_t>(2 * width) * 4 * 8);
    for (int y = 0; y < height; y += 8) {
        for (int line = 0; line < 8; ++line) {
            for (int x = 0; x < 2 * width; ++x) {
                PatternPixel(x, y + line, height,
                             &row[(static_cast<size_t>(line) * 2 * width + x) * 4]);
            }
        }
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pattern, gc, 2 * width, 8, 0,
                      static_cast<int16_t>(y), 0, screen->root_depth,
                      static_cast<uint32_t>(row.size()), row.data());
    }
    int offset = 0;
    auto next = std::chrono::steady_clock::now();
    while (true) {
        offset = (offset + kScrollPixels) % width;
        xcb_copy_area(c, pattern, window, gc, static_cast<int16_t>(offset), 0, 0, 0, width, height);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        next += std::chrono::microseconds(16'667);
        std::this_thread::sleep_until(next);
    }
}

}  // namespace nimbrel::bench
