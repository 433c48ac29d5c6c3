#pragma once

#include <string>

namespace nimbrel {

struct App;

// The product's version, shown on Diagnostics and About and in the log.
inline constexpr const char* kProductVersion = "0.3.0";

// Whether Diagnostics and the log name the fast capture: false only when the
// window asked the X server and it lacks MIT-SHM or DAMAGE; true when that
// could not be determined. Which capture a cast really uses is the backend's
// business.
bool SupportsFastCapture(const App& app);
// "<PRETTY_NAME> · Linux <kernel release> · <X11|Wayland>", from
// /etc/os-release, uname and the session type; parts that cannot be read are
// left out ("Linux" at least). Read once per process.
std::string SystemVersionText();

}  // namespace nimbrel
