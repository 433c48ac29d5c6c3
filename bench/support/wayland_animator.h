// A child process that keeps a Wayland desktop's screen changing through a fullscreen
// window of its own, drawn in shared memory.
#pragma once

#include <sys/types.h>

namespace nimbrel::bench {

// Where the clock face of an idle desktop sits, and how big it is, on a 1920 x 1080 screen.
struct ClockFace {
    int x = 1500;
    int y = 60;
    int width = 320;
    int height = 120;
};

enum class WaylandScene {
    kFullMotion,  // the scrolling pattern of screen_animator.h, 60 times a second
    kIdleClock,   // black, but for the clock face turning white or black once a second
};

// Connects to $WAYLAND_DISPLAY in a forked child, so that its work is counted for no
// pipeline. Returns the child's pid; the child exits with status 2 when it cannot draw.
pid_t StartWaylandAnimator(WaylandScene scene);

}  // namespace nimbrel::bench
