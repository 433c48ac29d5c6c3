// What the receiver's window makes of the input on it, without a window:
// where the (possibly rotated) picture sits, which point of the sender's
// display a window point means, and the virtual-key code of a key.
#pragma once

#include <cstdint>
#include <optional>

#include "ui/geometry.h"
#include "ui/screen_view_mapping.h"

namespace nimbrel::receiver {

// The picture's size on the screen once turned by rotation_deg clockwise
// (90 and 270 swap width and height).
struct TurnedSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
TurnedSize TurnedPictureSize(std::uint32_t width, std::uint32_t height, std::uint16_t rotation_deg);

// The point of the sender's display (0..65535 each way) shown at window point
// (x, y), when the picture turned by rotation_deg clockwise fills `shown`.
// kStrict gives nothing outside the picture, kClamp the nearest edge.
std::optional<PicturePoint> SenderPoint(const Rect& shown, std::uint16_t rotation_deg, double x,
                                        double y, MapMode mode);

// The virtual-key code the sender expects for a GDK key value (letters
// either case, digits, function keys, editing and navigation keys,
// modifiers); nothing for a key it has no code for.
std::optional<std::uint16_t> VirtualKeyForKeyval(std::uint32_t keyval);

}  // namespace nimbrel::receiver
