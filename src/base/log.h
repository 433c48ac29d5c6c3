// Diagnostics for developers: one English line on standard error per call.
// Lines below kWarning are dropped unless debugging is on (QUILLORA_DEBUG=1 in
// the environment, or a program's --verbose). What a user reads (status lines,
// usage, localized texts) does not go through here.
#pragma once

#include <string_view>

namespace nimbrel {

enum class LogLevel { kDebug, kInfo, kWarning, kError };

// Writes text and a line break in one write, so lines from different threads
// never interleave. Any thread.
void Log(LogLevel level, std::string_view text);
bool LogEnabled(LogLevel level);

// From now on every level is written (--verbose), or only kWarning and above
// again. Wins over the environment.
void SetVerboseLog(bool verbose);

}  // namespace nimbrel
