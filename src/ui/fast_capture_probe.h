#pragma once

#include <optional>

namespace nimbrel {

// Asks the X server of $DISPLAY whether it offers what the fast capture needs
// (MIT-SHM and DAMAGE), for App::fast_capture_supported. Empty when no X
// server answers (no display, a Wayland session without Xwayland), so that
// the window then names the fast capture, as it does whenever it cannot tell.
std::optional<bool> ProbeFastCaptureSupport();

}  // namespace nimbrel
