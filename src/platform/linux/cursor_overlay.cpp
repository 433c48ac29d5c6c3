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
    requested_ = false;
    image_.reset(xcb_xfixes_get_cursor_image_reply(connection_, request_, nullptr));
    const ScreenRect bounds = Bounds();
    const uint32_t serial = image_ ? image_->cursor_serial : 0;
    const bool moved = bounds.left != lastBounds_.left || bounds.top != lastBounds_.top ||
                       bounds.width != lastBounds_.width || bounds.height != lastBounds_.height ||
                       serial != lastSerial_;
    const bool shows = area.Intersects(bounds) || area.Intersects(lastBounds_);
    lastBounds_ = bounds;
    lastSerial_ = serial;
    return moved && shows;
}

void CursorOverlay::Draw(uint8_t* bgra, int bgraStride, const ScreenRect& area) const {
    if (!image_ || image_->width == 0) {
        return;
    }
    const ScreenRect bounds = Bounds();
    const int firstRow = std::max(0, area.top - bounds.top);
    const int lastRow = std::min<int>(bounds.height, area.top + area.height - bounds.top);
    const int firstColumn = std::max(0, area.left - bounds.left);
    const int lastColumn = std::min<int>(bounds.width, area.left + area.width - bounds.left);
    const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(image_.get());
    for (int row = firstRow; row < lastRow; ++row) {
        uint8_t* target = bgra + static_cast<ptrdiff_t>(bounds.top + row - area.top) * bgraStride;
        for (int column = firstColumn; column < lastColumn; ++column) {
            const uint32_t argb = pixels[row * bounds.width + column];
            const uint32_t alpha = argb >> 24;
            if (alpha == 0) {
                continue;
            }
            uint8_t* pixel = target + static_cast<ptrdiff_t>(bounds.left + column - area.left) * 4;
            const uint32_t keep = 255 - alpha;
            for (int channel = 0; channel < 3; ++channel) {
                const uint32_t source = (argb >> (8 * channel)) & 0xFF;
                const uint32_t blended = source + (pixel[channel] * keep + 127) / 255;
                pixel[channel] = static_cast<uint8_t>(std::min<uint32_t>(blended, 255));
            }
        }
    }
}

}  // namespace nimbrel
