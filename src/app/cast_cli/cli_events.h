// What the main thread of quillora-cast waits for: a change reported by the
// controller (or a worker), SIGINT / SIGTERM, a line of input, or a deadline.
#pragma once

#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "net/unique_fd.h"

namespace nimbrel::cast_cli {

enum class CliEvent { kChanged, kStopSignal, kInput, kInputEnded, kTimeout };

class CliEvents {
  public:
    // Blocks SIGINT and SIGTERM for the calling thread and every thread it
    // creates afterwards, so that they arrive here instead of ending the
    // process; construct it before any other thread. Throws std::runtime_error.
    CliEvents();
    // Gives the calling thread its previous signal mask back, after taking any
    // stop signal still pending.
    ~CliEvents();
    CliEvents(const CliEvents&) = delete;
    CliEvents& operator=(const CliEvents&) = delete;

    // Thread-safe, cheap, never throws: wakes Wait with kChanged.
    void Notify();
    // Makes Wait also report input lines read from fd (not owned).
    void WatchInput(int fd);
    // The next event; kTimeout when the deadline passes first. Several changes
    // before a Wait are reported once. Input lines come one per kInput, taken
    // with TakeLine.
    CliEvent Wait(std::optional<std::chrono::steady_clock::time_point> deadline);
    std::string TakeLine();

  private:
    bool HasLine() const;

    sigset_t previous_mask_{};
    UniqueFd wake_fd_;
    UniqueFd signal_fd_;
    int input_fd_ = -1;
    std::string input_;
};

}  // namespace nimbrel::cast_cli
