#include "media/media_log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace nimbrel {
namespace {

// -1: not decided yet (read QUILLORA_DEBUG on first use), 0 off, 1 on.
std::atomic<int> g_log_state{-1};

bool LogEnabled() {
    int state = g_log_state.load(std::memory_order_relaxed);
    if (state < 0) {
        const char* debug = std::getenv("QUILLORA_DEBUG");
        const int from_environment = debug != nullptr && std::strcmp(debug, "1") == 0 ? 1 : 0;
        // An explicit EnableMediaLog made meanwhile wins.
        g_log_state.compare_exchange_strong(state, from_environment);
        state = g_log_state.load(std::memory_order_relaxed);
    }
    return state == 1;
}

void WriteLine(std::string_view prefix, std::string_view text) {
    if (!LogEnabled()) {
        return;
    }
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

void EnableMediaLog(bool enabled) {
    g_log_state.store(enabled ? 1 : 0, std::memory_order_relaxed);
}

}  // namespace nimbrel
