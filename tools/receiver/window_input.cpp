#include "window_input.h"

#include <gdk/gdk.h>

#include "platform/linux/virtual_key_map.h"

namespace nimbrel::receiver {
namespace {

constexpr std::uint16_t kAxisMax = 65535;
// Virtual-key codes run from 1 to 254.
constexpr std::uint16_t kLastVirtualKey = 0xFE;

}  // namespace

TurnedSize TurnedPictureSize(std::uint32_t width, std::uint32_t height,
                             std::uint16_t rotation_deg) {
    if (rotation_deg == 90 || rotation_deg == 270) {
        return {height, width};
    }
    return {width, height};
}

std::optional<PicturePoint> SenderPoint(const Rect& shown, std::uint16_t rotation_deg, double x,
                                        double y, MapMode mode) {
    const std::optional<PicturePoint> on_screen = MapToPicture(shown, x, y, mode);
    if (!on_screen) {
        return std::nullopt;
    }
    const std::uint16_t u = on_screen->x;
    const std::uint16_t v = on_screen->y;
    switch (rotation_deg) {
        case 90:  // the picture's left edge is at the top
            return PicturePoint{v, static_cast<std::uint16_t>(kAxisMax - u)};
        case 180:
            return PicturePoint{static_cast<std::uint16_t>(kAxisMax - u),
                                static_cast<std::uint16_t>(kAxisMax - v)};
        case 270:  // the picture's left edge is at the bottom
            return PicturePoint{static_cast<std::uint16_t>(kAxisMax - v), u};
        default:
            return on_screen;
    }
}

std::optional<std::uint16_t> VirtualKeyForKeyval(std::uint32_t keyval) {
    // The sender's own table, read backwards, so both ends agree on every key.
    const std::uint32_t wanted = gdk_keyval_to_lower(keyval);
    for (std::uint16_t code = 1; code <= kLastVirtualKey; ++code) {
        if (KeysymForVirtualKey(code) == wanted) {
            return code;
        }
    }
    return std::nullopt;
}

}  // namespace nimbrel::receiver
