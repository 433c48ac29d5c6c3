/*
 * Both public functions go through one helper that tags the text and logs it as a single debug
 * line.
 */
#include "media/media_log.h"

#include <string>

#include "base/log.h"

namespace nimbrel {
namespace {

void WriteLine(std::string_view prefix, std::string_view text) {
    // Checked first so that disabled logging builds no string.
    if (!LogEnabled(LogLevel::kDebug)) {
        return;
    }
    std::string line;
    line.reserve(prefix.size() + text.size());
    line.append(prefix).append(text);
    Log(LogLevel::kDebug, line);
}

}  // namespace

void VideoLog(std::string_view text) {
    WriteLine("[Nimbrel-Video] ", text);
}
void GdiLog(std::string_view text) {
    WriteLine("[Nimbrel-GDI] ", text);
}

}  // namespace nimbrel
