/*
 * Filters diagnostics by level and writes them to standard error. Log asks LogEnabled, which
 * compares the level with one shared atomic threshold; that is set from the environment on first
 * use or by SetVerboseLog at any time.
 */
#include "base/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace nimbrel {
namespace {

// Lies below every LogLevel value, which start at 0, so it cannot be mistaken for a real
// threshold.
constexpr int kUndecided = -1;

// The lowest level written; kUndecided until the environment is read on first
// use.
std::atomic<int> g_threshold{kUndecided};

int Threshold() {
    // Relaxed order is enough because no other data is published through this number.
    int threshold = g_threshold.load(std::memory_order_relaxed);
    if (threshold == kUndecided) {
        const char* debug = std::getenv("QUILLORA_DEBUG");
        const bool on = debug != nullptr && std::strcmp(debug, "1") == 0;
        const int from_environment = static_cast<int>(on ? LogLevel::kDebug : LogLevel::kWarning);
        // A SetVerboseLog made meanwhile wins.
        g_threshold.compare_exchange_strong(threshold, from_environment);
        threshold = g_threshold.load(std::memory_order_relaxed);
    }
    return threshold;
}

}  // namespace

bool LogEnabled(LogLevel level) {
    return static_cast<int>(level) >= Threshold();
}

void Log(LogLevel level, std::string_view text) {
    if (!LogEnabled(level)) {
        return;
    }
    // The line break joins the text before the single fwrite; a separate call for it could let
    // another thread's line slip in between.
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void SetVerboseLog(bool verbose) {
    g_threshold.store(static_cast<int>(verbose ? LogLevel::kDebug : LogLevel::kWarning),
                      std::memory_order_relaxed);
}

}  // namespace nimbrel
