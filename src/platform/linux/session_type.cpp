/*
 * Checks WAYLAND_DISPLAY first; an empty value counts as unset, and XDG_SESSION_TYPE then decides
 * by an exact, case-sensitive match.
 */
#include "platform/linux/session_type.h"

#include <cstdlib>
#include <string_view>

namespace nimbrel {

bool IsWaylandSession() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (display != nullptr && *display != '\0') {
        return true;
    }
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return type != nullptr && std::string_view(type) == "wayland";
}

}  // namespace nimbrel
