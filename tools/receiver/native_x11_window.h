// The X window under a realized GTK window, kept apart from the window's code
// so that Xlib's macros stay out of it.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

namespace nimbrel::receiver {

// The window's X window; 0 when it has none (a Wayland session).
std::uint32_t NativeX11Window(GtkWidget* window);

}  // namespace nimbrel::receiver
