#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace nimbrel::test {

// A program run by a test, its standard output (and error) readable through a
// pipe; killed and reaped on destruction.
class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The first output line that starts with prefix, or nothing when the
    // output ends or the time-out passes first.
    std::optional<std::string> WaitForLine(const std::string& prefix,
                                           std::chrono::milliseconds timeout);
    // Everything the program writes until it exits.
    std::string ReadAll();

  private:
    pid_t pid_ = -1;
    UniqueFd output_;
    UniqueFd input_;  // kept open: some programs quit when their input ends
    std::string pending_;
};

// Runs a program to its end and returns its output.
std::string RunAndCapture(const std::vector<std::string>& argv);

}  // namespace nimbrel::test
