// Opens a received document with the desktop's default application for it.
#pragma once

#include <string>

namespace nimbrel::receiver {

// True when an application was started for the file at `path`. False when
// nothing can open it, and for launchers and programs (desktop entries,
// executables, scripts), which any sender on the network could otherwise
// have run on this machine.
bool OpenWithDefaultApplication(const std::string& path, std::string* error_text);

}  // namespace nimbrel::receiver
