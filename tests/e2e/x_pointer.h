// Where the pointer of an X display is, for tests that watch it move.
#pragma once

#include <X11/Xlib.h>

#include <utility>

namespace nimbrel::e2e {

// The pointer's position on the display's root window.
inline std::pair<int, int> PointerPosition(Display* display) {
    Window root = 0;
    Window child = 0;
    int x = 0;
    int y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &window_x, &window_y,
                  &mask);
    return {x, y};
}

}  // namespace nimbrel::e2e
