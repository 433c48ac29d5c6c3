#include "ui/fast_capture_probe.h"

#include <xcb/damage.h>
#include <xcb/shm.h>

#include <exception>

#include "platform/linux/xcb_connection.h"

namespace nimbrel {

std::optional<bool> ProbeFastCaptureSupport() {
    try {
        const XcbConnection connection;
        return connection.HasExtension(&xcb_shm_id) && connection.HasExtension(&xcb_damage_id);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace nimbrel
