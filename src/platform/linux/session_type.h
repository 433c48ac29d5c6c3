// Which kind of desktop session this program runs in.
#pragma once

namespace nimbrel {

// A Wayland session: WAYLAND_DISPLAY is set, or XDG_SESSION_TYPE is "wayland". There the
// screen is captured through the desktop portal; X11 capture would see only X clients.
bool IsWaylandSession();

}  // namespace nimbrel
