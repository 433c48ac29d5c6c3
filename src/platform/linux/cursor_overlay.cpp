/*
 * Fetches the pointer's image from the X server and blends it over a captured picture. Request
 * sends the query, Update collects the reply and compares it with the previous one, and Draw
 * paints the image Update last stored, so it paints nothing before the first successful Update.
 */
#include "platform/linux/cursor_overlay.h"

#include <algorithm>

namespace nimbrel {

CursorOverlay::CursorOverlay(const XcbConnection& connection) : connection_(connection.get()) {
    if (!connection.HasExtension(&xcb_xfixes_id)) {
        return;
    }
    // Cursor images need XFixes 2; the version must be announced before any request.
    XcbPtr<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        connection_, xcb_xfixes_query_version(connection_, 4, 0), nullptr));
    available_ = version && version->major_version >= 2;
}

ScreenRect CursorOverlay::Bounds() const {
    if (!image_) {
        return {};
    }
    // The server reports where the hotspot is, so the image's corner lies up and left of it: x 100
    // with xhot 4 gives left 96. Near a screen edge the result can be negative.
    return {image_->x - image_->xhot, image_->y - image_->yhot, image_->width, image_->height};
}

void CursorOverlay::Request() {
    if (available_ && !requested_) {
        request_ = xcb_xfixes_get_cursor_image(connection_);
        requested_ = true;
    }
}

bool CursorOverlay::Update(const ScreenRect& area) {
    if (!available_) {
        return false;
    }
    Request();
    // A cookie yields its reply once, so the next Update must send a new query.
    requested_ = false;
    image_.reset(xcb_xfixes_get_cursor_image_reply(connection_, request_, nullptr));
    const ScreenRect bounds = Bounds();
    const uint32_t serial = image_ ? image_->cursor_serial : 0;
    const bool moved = bounds.left != last_bounds_.left || bounds.top != last_bounds_.top ||
                       bounds.width != last_bounds_.width || bounds.height != last_bounds_.height ||
                       serial != last_serial_;
    // The old bounds count too: a pointer that just left the area still has to be erased from the
    // picture.
    const bool shows = area.Intersects(bounds) || area.Intersects(last_bounds_);
    last_bounds_ = bounds;
    last_serial_ = serial;
    return moved && shows;
}

void CursorOverlay::Draw(uint8_t* bgra, int bgra_stride, const ScreenRect& area) const {
    if (!image_ || image_->width == 0) {
        return;
    }
    const ScreenRect bounds = Bounds();
    const int first_row = std::max(0, area.top - bounds.top);
    const int last_row = std::min<int>(bounds.height, area.top + area.height - bounds.top);
    const int first_column = std::max(0, area.left - bounds.left);
    // Clips to the picture: a 24-pixel-wide pointer at 1910 in an area 0 to 1920 keeps columns 0
    // to 9.
    const int last_column = std::min<int>(bounds.width, area.left + area.width - bounds.left);
    const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(image_.get());
    for (int row = first_row; row < last_row; ++row) {
        uint8_t* target = bgra + static_cast<ptrdiff_t>(bounds.top + row - area.top) * bgra_stride;
        for (int column = first_column; column < last_column; ++column) {
            const uint32_t argb = pixels[row * bounds.width + column];
            const uint32_t alpha = argb >> 24;
            if (alpha == 0) {
                continue;
            }
            uint8_t* pixel = target + static_cast<ptrdiff_t>(bounds.left + column - area.left) * 4;
            const uint32_t keep = 255 - alpha;
            for (int channel = 0; channel < 3; ++channel) {
                const uint32_t source = (argb >> (8 * channel)) & 0xFF;
                // The source is already multiplied by alpha, so only the background is scaled; 127
                // rounds to nearest. Alpha 128, source 100 over 200 gives 100 + 100 = 200.
                const uint32_t blended = source + (pixel[channel] * keep + 127) / 255;
                pixel[channel] = static_cast<uint8_t>(std::min<uint32_t>(blended, 255));
            }
        }
    }
}

}  // namespace nimbrel
