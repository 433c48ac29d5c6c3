/*
 * Finds the X11 window id behind a GTK window, giving 0 when its surface is absent or not X11.
 */
#include "native_x11_window.h"

#include <gdk/x11/gdkx.h>

namespace nimbrel::receiver {

std::uint32_t NativeX11Window(GtkWidget* window) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) {
        return 0;
    }
    return static_cast<std::uint32_t>(gdk_x11_surface_get_xid(surface));
}

}  // namespace nimbrel::receiver
