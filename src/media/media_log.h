// Capture and encoder diagnostics: debug lines of the developers' log (see
// base/log.h), so written only with QUILLORA_DEBUG=1 or --verbose.
#pragma once

#include <string_view>

namespace nimbrel {

void VideoLog(std::string_view text);  // "[Nimbrel-Video] " + text
void GdiLog(std::string_view text);    // "[Nimbrel-GDI] " + text

}  // namespace nimbrel
