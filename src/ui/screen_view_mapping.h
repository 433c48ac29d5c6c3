// What the Control Receiver window computes from the user's input, without a
// window: where the picture sits, which picture point a click means, which
// receiver key a key or toolbar button sends, how wheel steps add up and
// which typed characters are sent.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/view_messages.h"
#include "ui/geometry.h"

namespace nimbrel {

// Height of the toolbar strip at the bottom of the window, in DIPs.
inline constexpr float kViewToolbarHeight = 52;

// The rect, inside a picture area of area_width × area_height, that shows a
// picture_width × picture_height picture scaled uniformly to fit and centred.
// Empty when any size is 0.
Rect FitPicture(float area_width, float area_height, std::uint32_t picture_width,
                std::uint32_t picture_height);

struct PicturePoint {
    std::uint16_t x = 0;  // 0..65535 across the picture
    std::uint16_t y = 0;
    bool operator==(const PicturePoint&) const = default;
};

enum class MapMode {
    kStrict,  // nothing for a point outside the picture
    kClamp,   // a point outside is moved to the nearest edge
};

// The point (x, y) of the window as picture coordinates: (x - left) / width
// and (y - top) / height of `picture`, times 65535, truncated. Nothing when
// the picture rect has no positive width or height.
std::optional<PicturePoint> MapToPicture(const Rect& picture, double x, double y, MapMode mode);

// The receiver key for a GDK key value: arrows, Enter, Esc, Home, Backspace,
// Page Up and Page Down (keypad ones too); nothing for every other key.
std::optional<protocol::ViewKey> ViewKeyForKeyval(std::uint32_t keyval);

// The toolbar's five buttons, left to right: Back, Home, Menu, volume down,
// volume up, with the string-table entry of their label.
struct ViewToolbarButton {
    int label_entry = 0;
    protocol::ViewKey key;
};
inline constexpr std::array<ViewToolbarButton, 5> kViewToolbarButtons = {{
    {98, protocol::kViewKeyBack},
    {99, protocol::kViewKeyHome},
    {100, protocol::kViewKeyMenu},
    {101, protocol::kViewKeyVolumeDown},
    {102, protocol::kViewKeyVolumeUp},
}};

// Button i's rect in the toolbar, in DIPs from the toolbar's top-left corner.
Rect ViewToolbarButtonRect(int index);
// The button under (x, y), DIPs from the toolbar's top-left corner; -1 none.
int ViewToolbarButtonAt(float x, float y);

// Wheel movement in steps of 120 per notch, positive away from the user.
// `dy` is GTK's scroll delta (positive towards the user): one notch of a
// wheel is 1.0; a touchpad reports surface pixels, kSurfacePixelsPerNotch of
// which make a notch.
inline constexpr double kSurfacePixelsPerNotch = 20.0;
std::int32_t WheelDeltaFromScroll(double dy, bool surface_units);

// Collects wheel deltas and hands out whole notches.
class WheelAccumulator {
  public:
    // Adds `delta` and returns the notches it completes: positive up,
    // negative down. What is left over waits for the next call.
    int Add(std::int32_t delta);
    std::int32_t pending() const { return pending_; }

  private:
    std::int32_t pending_ = 0;
};

// The VIEW_TEXT messages for text the input method committed: one per
// character, leaving out characters below U+0020. Invalid UTF-8 sends nothing
// from the first broken byte on.
std::vector<std::string> ViewTextMessages(std::string_view committed);

}  // namespace nimbrel
