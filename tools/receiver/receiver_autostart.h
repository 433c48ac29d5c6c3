// --install-autostart: an XDG autostart entry that starts the receiver with
// its window over the whole screen when the user logs in, for a machine that
// stands by a projector.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel::receiver {

inline constexpr const char* kReceiverAutostartFileName = "quillora-receiver.desktop";

// Writes the entry for the program at `program_path` (absolute), started
// with `--show --fullscreen` and then `options` (the other options given with
// --install-autostart, such as --name), into the autostart folder and returns
// the entry's path; empty when it cannot, or when an option holds "%", which
// an entry's command line cannot pass on unchanged.
std::filesystem::path InstallReceiverAutostart(const std::filesystem::path& program_path,
                                               const std::vector<std::string>& options = {});

}  // namespace nimbrel::receiver
