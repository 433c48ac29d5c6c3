// Capture and encoder diagnostics: one line on standard error per call.
#pragma once

#include <string_view>

namespace nimbrel {

void VideoLog(std::string_view text);  // "[Nimbrel-Video] " + text
void GdiLog(std::string_view text);    // "[Nimbrel-GDI] " + text

}  // namespace nimbrel
