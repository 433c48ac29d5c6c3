#include "media/media_log.h"

#include <cstdio>
#include <string>

namespace nimbrel {
namespace {

void WriteLine(std::string_view prefix, std::string_view text) {
    std::string line;
    line.reserve(prefix.size() + text.size() + 1);
    line.append(prefix).append(text).push_back('\n');
    // One write per line so lines from different threads never interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void VideoLog(std::string_view text) {
    WriteLine("[Nimbrel-Video] ", text);
}
void GdiLog(std::string_view text) {
    WriteLine("[Nimbrel-GDI] ", text);
}

}  // namespace nimbrel
