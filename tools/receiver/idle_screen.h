// The screen a receiver shows while nothing is cast: who it is and how to
// reach it, drawn with the desktop program's toolkit and palette.
#pragma once

#include "screen_info.h"

typedef struct _cairo cairo_t;

namespace nimbrel {
struct App;
}

namespace nimbrel::receiver {

// Draws the idle screen over the whole width × height (pixels) of `cr`. The
// layout is made for 1100 × 760 and scaled to fill the screen, so that it
// reads from the back of the room on a projector.
void DrawIdleScreen(App& app, cairo_t* cr, int width, int height, const ScreenInfo& info);

}  // namespace nimbrel::receiver
