/*
 * Paints the current pointer at its place in a captured picture, keeping the hot spot between
 * calls so that it is queried only when the cursor handle changes.
 */
#include "platform/windows/win_cursor_overlay.h"

namespace nimbrel {

void WinCursorOverlay::Draw(HDC target, LONG left, LONG top) {
    CURSORINFO info{};
    info.cbSize = sizeof(info);
    if (!GetCursorInfo(&info) || (info.flags & CURSOR_SHOWING) == 0 || info.hCursor == nullptr) {
        return;
    }
    if (info.hCursor != cursor_) {
        // The hot spot changes only with the pointer's shape.
        ICONINFO icon{};
        if (!GetIconInfo(info.hCursor, &icon)) {
            return;
        }
        // GetIconInfo creates both bitmaps for the caller, so leaving them would leak GDI objects
        // with each new shape.
        if (icon.hbmMask != nullptr) {
            DeleteObject(icon.hbmMask);
        }
        if (icon.hbmColor != nullptr) {
            DeleteObject(icon.hbmColor);
        }
        cursor_ = info.hCursor;
        hotSpot_ = {static_cast<LONG>(icon.xHotspot), static_cast<LONG>(icon.yHotspot)};
    }
    // With the pointer at x 500, a hot spot of 4 and left at 100, drawing starts at x 396.
    DrawIconEx(target, info.ptScreenPos.x - hotSpot_.x - left,
               info.ptScreenPos.y - hotSpot_.y - top, info.hCursor, 0, 0, 0, nullptr, DI_NORMAL);
}

}  // namespace nimbrel
