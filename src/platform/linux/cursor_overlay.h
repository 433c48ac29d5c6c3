// Draws the mouse pointer into captured pictures: the server leaves it out of images.
#pragma once

#include <xcb/xfixes.h>

#include <cstdint>

#include "platform/linux/xcb_connection.h"

namespace nimbrel {

// A rectangle in root-window pixels.
struct ScreenRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool Intersects(const ScreenRect& other) const {
        return left < other.left + other.width && other.left < left + width &&
               top < other.top + other.height && other.top < top + height;
    }
};

// Reads the pointer's image and position with XFixes. Without XFixes it draws nothing.
class CursorOverlay {
  public:
    explicit CursorOverlay(const XcbConnection& connection);

    // Asks the server for the current pointer without waiting; the next Update takes the
    // answer. Lets the pointer travel in the same round trip as another request.
    void Request();

    // Fetches the current pointer (the one asked for by Request, if any); true when its
    // image or position changed since the last call in a way that shows within `area`.
    bool Update(const ScreenRect& area);

    // Blends the pointer (premultiplied ARGB) into a BGRA picture of `area`.
    void Draw(uint8_t* bgra, int bgra_stride, const ScreenRect& area) const;

  private:
    ScreenRect Bounds() const;

    xcb_connection_t* connection_;
    bool available_ = false;
    XcbPtr<xcb_xfixes_get_cursor_image_reply_t> image_;
    bool requested_ = false;
    xcb_xfixes_get_cursor_image_cookie_t request_{};
    ScreenRect last_bounds_;
    uint32_t last_serial_ = 0;
};

}  // namespace nimbrel
