// --install-autostart: an XDG autostart entry that starts the receiver with
// its window over the whole screen when the user logs in, for a machine that
// stands by a projector.
#pragma once

#include <filesystem>

namespace nimbrel::receiver {

inline constexpr const char* kReceiverAutostartFileName = "quillora-receiver.desktop";

// Writes the entry for the program at `program_path` (absolute) into the
// autostart folder and returns the entry's path; empty when it cannot.
std::filesystem::path InstallReceiverAutostart(const std::filesystem::path& program_path);

}  // namespace nimbrel::receiver
