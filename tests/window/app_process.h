// Runs the real quillora binary for a test, with this process's environment
// (plus the suppressions of lsan_ and tsan_suppressions.txt, for sanitized builds)
// and its output in a file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::window_testing {

class AppProcess {
  public:
    // Starts QUILLORA_BINARY with args; standard output and error go to log_path.
    AppProcess(const std::vector<std::string>& args, std::string log_path);
    // Kills the program if it still runs.
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    void Signal(int signal_number);
    // The exit status (128 + signal when killed by one), or nothing when it
    // still runs after the time-out.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    // What the program wrote so far.
    std::string Output() const;

  private:
    pid_t pid_ = -1;
    std::string log_path_;
    std::optional<int> exit_status_;
};

}  // namespace nimbrel::window_testing
