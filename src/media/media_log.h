// Capture and encoder diagnostics for developers: one line on standard error
// per call, written only when enabled (QUILLORA_DEBUG=1 in the environment, or
// EnableMediaLog), since a user never needs them.
#pragma once

#include <string_view>

namespace nimbrel {

void VideoLog(std::string_view text);  // "[Nimbrel-Video] " + text
void GdiLog(std::string_view text);    // "[Nimbrel-GDI] " + text

// Turns the lines on or off for the rest of the process, whatever the environment says.
void EnableMediaLog(bool enabled);

}  // namespace nimbrel
