#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nimbrel {

inline constexpr const char* kAutostartFileName = "quillora-portable.desktop";

// The XDG autostart folder: $XDG_CONFIG_HOME/autostart, else
// $HOME/.config/autostart; empty when neither variable holds an absolute path.
std::filesystem::path AutostartFolder();

// Starts this program at login (enable) or stops doing so, by writing or
// removing quillora-portable.desktop in the autostart folder. Removing an entry
// that does not exist succeeds. Returns false when the entry cannot be written
// or removed.
bool SetAutostart(bool enable);

// SetAutostart for the program at `program_path` (absolute).
bool SetAutostart(bool enable, const std::filesystem::path& program_path);

// The value of an Exec key that starts exactly `program_path` with no
// arguments: the path quoted as the Desktop Entry rules ask ("\"", "`", "$"
// and "\\" escaped inside double quotes, "%" doubled), then escaped as a
// key-file string (backslash, newline, tab and CR). A path holding "%" is
// started through `/bin/sh -c 'exec "$0"'`, since GLib refuses an entry whose
// first word still holds "%%". Empty when the path is not valid UTF-8, which a
// desktop entry cannot hold.
std::string DesktopExecValue(std::string_view program_path);

}  // namespace nimbrel
