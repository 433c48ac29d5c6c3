// Writes quillora-cast's output lines, each prefixed with the seconds since the
// program started, whole and flushed, from any thread.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string_view>

namespace nimbrel::cast_cli {

class LinePrinter {
  public:
    explicit LinePrinter(std::FILE* out = stdout);
    // "[   1.234] line"
    void Print(std::string_view line);
    // The line as it is, for output that scripts read (receiver lists).
    void PrintRaw(std::string_view line);

  private:
    std::FILE* const out_;
    const std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;  // one whole line at a time
};

}  // namespace nimbrel::cast_cli
