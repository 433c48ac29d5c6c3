/*
 * Turns window coordinates, scroll amounts, key values and typed text into what the receiver is
 * sent. The functions keep no state and touch no widgets; only WheelAccumulator remembers
 * something between calls, the part of a notch not yet used. FitPicture's rect is the input of
 * MapToPicture, so a click is only right when both work from the same picture and area size.
 * WheelDeltaFromScroll likewise feeds WheelAccumulator.
 */
#include "ui/screen_view_mapping.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

namespace nimbrel {
namespace {

constexpr double kPictureUnits = 65535.0;
constexpr std::int32_t kNotch = 120;

// GDK key values (the X keysyms) of the keys the receiver knows.
struct KeyEntry {
    std::uint32_t keyval = 0;
    protocol::ViewKey key;
};
// Several key values may share one receiver key. The array size is written out, so a new row needs
// a larger number here.
constexpr std::array<KeyEntry, 19> kKeyTable = {{
    {0xff52, protocol::kViewKeyUp},         // Up
    {0xff97, protocol::kViewKeyUp},         // KP_Up
    {0xff54, protocol::kViewKeyDown},       // Down
    {0xff99, protocol::kViewKeyDown},       // KP_Down
    {0xff51, protocol::kViewKeyLeft},       // Left
    {0xff96, protocol::kViewKeyLeft},       // KP_Left
    {0xff53, protocol::kViewKeyRight},      // Right
    {0xff98, protocol::kViewKeyRight},      // KP_Right
    {0xff0d, protocol::kViewKeyOk},         // Return
    {0xff8d, protocol::kViewKeyOk},         // KP_Enter
    {0xfe34, protocol::kViewKeyOk},         // ISO_Enter
    {0xff1b, protocol::kViewKeyBack},       // Escape
    {0xff50, protocol::kViewKeyHome},       // Home
    {0xff95, protocol::kViewKeyHome},       // KP_Home
    {0xff08, protocol::kViewKeyBackspace},  // BackSpace
    {0xff55, protocol::kViewKeyPageUp},     // Page_Up
    {0xff9a, protocol::kViewKeyPageUp},     // KP_Page_Up
    {0xff56, protocol::kViewKeyPageDown},   // Page_Down
    {0xff9b, protocol::kViewKeyPageDown},   // KP_Page_Down
}};

constexpr float kButtonLeft = 12;
constexpr float kButtonPitch = 84;
constexpr float kButtonWidth = 76;
constexpr float kButtonTop = 10;
constexpr float kButtonBottom = 42;

}  // namespace

Rect FitPicture(float area_width, float area_height, std::uint32_t picture_width,
                std::uint32_t picture_height) {
    if (area_width <= 0 || area_height <= 0 || picture_width == 0 || picture_height == 0) {
        return {};
    }
    // The smaller ratio wins, so neither side overflows. A 1920 by 1080 picture in an area of 1100
    // by 648 has ratios of about 0.573 and 0.6; it becomes 1100 by 618.75 with top at 14.625.
    const float scale = std::min(area_width / static_cast<float>(picture_width),
                                 area_height / static_cast<float>(picture_height));
    const float width = static_cast<float>(picture_width) * scale;
    const float height = static_cast<float>(picture_height) * scale;
    const float left = (area_width - width) / 2;
    const float top = (area_height - height) / 2;
    return {left, top, left + width, top + height};
}

std::optional<PicturePoint> MapToPicture(const Rect& picture, double x, double y, MapMode mode) {
    if (!(picture.Width() > 0) || !(picture.Height() > 0)) {
        return std::nullopt;
    }
    double u = (x - picture.left) / picture.Width();
    double v = (y - picture.top) / picture.Height();
    if (mode == MapMode::kStrict) {
        // Written as a negated test so that a NaN, which fails every comparison, is rejected too.
        if (!(u >= 0 && u <= 1 && v >= 0 && v <= 1)) {
            return std::nullopt;
        }
    } else {
        // A NaN coordinate clamps to 0 rather than reaching the conversion.
        u = std::isnan(u) ? 0 : std::clamp(u, 0.0, 1.0);
        v = std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
    }
    // Both factors are within 0..1 here, so the product fits 16 bits: 0.5 gives 32767.5, stored as
    // 32767, and 1 gives 65535.
    return PicturePoint{static_cast<std::uint16_t>(u * kPictureUnits),
                        static_cast<std::uint16_t>(v * kPictureUnits)};
}

std::optional<protocol::ViewKey> ViewKeyForKeyval(std::uint32_t keyval) {
    for (const KeyEntry& entry : kKeyTable) {
        if (entry.keyval == keyval) {
            return entry.key;
        }
    }
    return std::nullopt;
}

Rect ViewToolbarButtonRect(int index) {
    // Button 1 spans 96 to 172, since 12 + 84 is 96. The 8 DIPs between neighbours belong to no
    // button, so x = 92 finds none.
    const float left = kButtonLeft + kButtonPitch * static_cast<float>(index);
    return {left, kButtonTop, left + kButtonWidth, kButtonBottom};
}

int ViewToolbarButtonAt(float x, float y) {
    for (int i = 0; i < static_cast<int>(kViewToolbarButtons.size()); ++i) {
        if (ViewToolbarButtonRect(i).Contains(x, y)) {
            return i;
        }
    }
    return -1;
}

std::int32_t WheelDeltaFromScroll(double dy, bool surface_units) {
    const double notches = surface_units ? dy / kSurfacePixelsPerNotch : dy;
    // The sign flips because GTK counts down as positive: dy 1.0 from a wheel gives -120, and 5
    // surface pixels give -30.
    const double delta = std::round(-notches * kNotch);
    if (std::isnan(delta)) {
        return 0;
    }
    // Far beyond any real wheel; keeps the conversion defined.
    constexpr double kLimit = 1'000'000.0;
    return static_cast<std::int32_t>(std::clamp(delta, -kLimit, kLimit));
}

int WheelAccumulator::Add(std::int32_t delta) {
    // Summed in 64 bits so that adding cannot overflow. A delta of 300 returns 2 and leaves 60;
    // then -100 makes -40, which returns 0 and stays pending.
    const std::int64_t total = static_cast<std::int64_t>(pending_) + delta;
    const std::int64_t notches = total / kNotch;  // truncates towards zero
    pending_ = static_cast<std::int32_t>(total - notches * kNotch);
    return static_cast<int>(notches);
}

std::vector<std::string> ViewTextMessages(std::string_view committed) {
    std::vector<std::string> messages;
    const char* next = committed.data();
    const char* const end = committed.data() + committed.size();
    while (next < end) {
        const gunichar character = g_utf8_get_char_validated(next, static_cast<gssize>(end - next));
        // GLib returns -1 for an invalid sequence and -2 for one cut short; either ends the loop,
        // keeping the messages collected so far.
        if (character == static_cast<gunichar>(-1) || character == static_cast<gunichar>(-2)) {
            break;
        }
        const char* const after = g_utf8_next_char(next);
        if (character >= 0x20) {
            messages.emplace_back(next, after);
        }
        next = after;
    }
    return messages;
}

}  // namespace nimbrel
