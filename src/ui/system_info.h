#pragma once

#include <string>

namespace nimbrel {

// True when the X server offers MIT-SHM and DAMAGE (the fast capture path).
// Decided once per process.
bool SupportsFastCapture();
// "<PRETTY_NAME> · Linux <kernel release> · <X11|Wayland>", from
// /etc/os-release, uname and the session type; parts that cannot be read are
// left out ("Linux" at least).
std::string SystemVersionText();

}  // namespace nimbrel
