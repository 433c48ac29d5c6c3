// Runs the real quillora-cast binary for a test: its output read line by
// line, its standard input writable, signals and the exit status at hand.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"

namespace nimbrel::e2e {

class CastProcess {
  public:
    // Starts QUILLORA_CAST_BINARY with args and this process's environment.
    explicit CastProcess(const std::vector<std::string>& args);
    // Kills the program if it still runs.
    ~CastProcess();
    CastProcess(const CastProcess&) = delete;
    CastProcess& operator=(const CastProcess&) = delete;

    // The first output line (standard output or error, time stamp included)
    // containing `text`, waiting for more output up to the time-out.
    std::optional<std::string> WaitForLine(std::string_view text,
                                           std::chrono::milliseconds timeout);
    // Every line so far (reads what is waiting, never blocks).
    const std::vector<std::string>& Lines();
    std::string Output();

    void Signal(int signal_number);
    void WriteLine(const std::string& line);
    // The exit status (128 + signal when killed by one), or nothing when it
    // still runs after the time-out.
    std::optional<int> Wait(std::chrono::milliseconds timeout);

  private:
    enum class ReadResult { kData, kNothing, kEnded };
    // Reads what the program wrote within timeout.
    ReadResult ReadMore(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    UniqueFd output_;
    UniqueFd input_;
    std::string pending_;
    std::vector<std::string> lines_;
    bool output_ended_ = false;
    std::optional<int> exit_status_;
};

}  // namespace nimbrel::e2e
