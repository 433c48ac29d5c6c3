#pragma once

namespace nimbrel {

// A rectangle in DIPs: left, top, right, bottom.
struct Rect {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;

    float Width() const { return right - left; }
    float Height() const { return bottom - top; }
    float CentreX() const { return (left + right) / 2; }
    float CentreY() const { return (top + bottom) / 2; }
    // Edges included.
    bool Contains(float x, float y) const {
        return x >= left && x <= right && y >= top && y <= bottom;
    }
    bool operator==(const Rect&) const = default;
};

}  // namespace nimbrel
