#pragma once

namespace nimbrel {

// The GTK application "org.quillora.Quillora" with its main window, until the
// window closes. Single instance: starting the program again brings the open
// window to the front. Returns the exit code: 0, or 1 when the window system
// or the graphics cannot start (with table entry 109 on standard error) or
// the window cannot be created.
int RunDesktopApp(const char* program_path);

}  // namespace nimbrel
