// Draws the mouse pointer into captured pictures: BitBlt leaves it out.
#pragma once

#include <windows.h>

namespace nimbrel {

class WinCursorOverlay {
  public:
    // Draws the current pointer, if it is showing, into `target`, whose (0, 0) is the
    // desktop point (left, top). Draws nothing when the pointer cannot be read.
    void Draw(HDC target, LONG left, LONG top);

  private:
    HCURSOR cursor_ = nullptr;  // the pointer whose hot spot is below
    POINT hotSpot_{};
};

}  // namespace nimbrel
