/*
 * Opens its own X connection, puts up an override-redirect window and fills all or part of it
 * black or white on request. Each fill is followed by a round trip to the server, and the clock is
 * read once the reply is in. The constructor's first fill already needs the window and gc, so it
 * comes last there.
 */
#include "screen_flipper.h"

#include <cstdlib>
#include <stdexcept>

#include "base/monotonic_clock.h"

namespace nimbrel::bench {

ScreenFlipper::ScreenFlipper(int width, int height)
    : connection_(xcb_connect(nullptr, nullptr)), width_(width), height_(height) {
    // xcb_connect reports failure only through this check, and even a failed connection must be
    // disconnected to free it.
    if (xcb_connection_has_error(connection_) != 0) {
        xcb_disconnect(connection_);
        throw std::runtime_error("cannot open the X display");
    }
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    const uint32_t values[] = {screen_->black_pixel, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0,
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, window_);
    gc_ = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc_, window_, 0, nullptr);
    Paint(false);
}

ScreenFlipper::~ScreenFlipper() {
    xcb_disconnect(connection_);  // the window and gc go with the connection
}

int64_t ScreenFlipper::Paint(bool white) {
    return Paint(white, {0, 0, static_cast<uint16_t>(width_), static_cast<uint16_t>(height_)});
}

int64_t ScreenFlipper::Paint(bool white, xcb_rectangle_t area) {
    const uint32_t foreground[] = {white ? screen_->white_pixel : screen_->black_pixel};
    xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, foreground);
    xcb_poly_fill_rectangle(connection_, window_, gc_, 1, &area);
    // The server handles one connection's requests in order, so this reply comes after the fill;
    // waiting for it also flushes the queued requests.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return MonotonicMicros();
}

}  // namespace nimbrel::bench
