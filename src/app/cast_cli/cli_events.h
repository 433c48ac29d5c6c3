// What the main thread of quillora-cast waits for: a change reported by the
// controller (or a worker), SIGINT / SIGTERM, a line of input, or a deadline.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace nimbrel::cast_cli {

enum class CliEvent { kChanged, kStopSignal, kInput, kInputEnded, kTimeout };

// Threads: a signal thread of its own takes SIGINT and SIGTERM (on Windows,
// Ctrl-C, Ctrl-Break and the console closing) whatever the main thread is
// doing. Each becomes a kStopSignal for Wait; when the process
// is still running stop_grace after the first one (the main thread is stuck
// somewhere it cannot see them), the signal thread ends the process with
// status 128 + the signal's number, so that Ctrl-C and SIGTERM always work.
// The destructor stops and joins it.
class CliEvents {
  public:
    static constexpr std::chrono::milliseconds kStopGrace{10'000};

    // Blocks SIGINT and SIGTERM for the calling thread and every thread it
    // creates afterwards, so that they arrive here instead of ending the
    // process; construct it before any other thread. Throws std::runtime_error.
    // Only one may exist at a time.
    explicit CliEvents(std::chrono::milliseconds stop_grace = kStopGrace);
    // Stops the signal thread and gives the calling thread its previous signal
    // mask back, after taking any stop signal still pending.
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
    // The platform's signal, wake-up and input machinery.
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace nimbrel::cast_cli
