/*
 * Keeps a window alternating between two greys from its own thread and X connection until the
 * destructor sets the stop flag, which the loop reads once per step.
 */
#include "blinker.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>

#include "platform/linux/xcb_connection.h"

namespace nimbrel::e2e {

Blinker::Blinker(ScreenRect area) : thread_([this, area] { Run(area); }) {}

Blinker::~Blinker() {
    stop_ = true;
    thread_.join();
}

void Blinker::Run(ScreenRect area) {
    XcbConnection connection;
    xcb_connection_t* c = connection.get();
    const xcb_window_t window = xcb_generate_id(c);
    // The values must stand in the order of their mask bits, background before override-redirect.
    const uint32_t values[] = {0x202020, 1};  // background, override-redirect
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, connection.root(),
                      static_cast<int16_t>(area.left), static_cast<int16_t>(area.top),
                      static_cast<uint16_t>(area.width), static_cast<uint16_t>(area.height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, connection.screen()->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    for (std::uint32_t step = 0; !stop_; ++step) {
        const std::uint32_t colour = (step & 1) ? 0xE0E0E0 : 0x303030;
        xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXEL, &colour);
        // A new background shows only once the area is cleared; zero width and height reach to the
        // window's edges.
        xcb_clear_area(c, 0, window, 0, 0, 0, 0);
        // Waiting for a reply flushes the buffered requests and paces the loop to the server.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
}

}  // namespace nimbrel::e2e
