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
// The string-table entry that names the screen capture on Diagnostics: the portal
// on a Wayland desktop, else the fast or the compatible X11 capture.
int CaptureEntry(const App& app);
// The "Capture:" value of the diagnostic log, in English, for the same cases.
const char* CaptureLogText(const App& app);
// The string-table entry of About's edition line, which names the desktop.
int EditionEntry(const App& app);
// "<PRETTY_NAME> · Linux <kernel release> · <X11|Wayland>", from
// /etc/os-release, uname and the session type; parts that cannot be read are
// left out ("Linux" at least). Read once per process.
std::string SystemVersionText();

}  // namespace nimbrel
