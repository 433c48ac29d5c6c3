// A program the benchmark starts: its standard output to a pipe the benchmark reads (or to
// /dev/null), standard error to /dev/null; killed and reaped at the latest by the destructor.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::bench {

class ChildProcess {
  public:
    // argv[0] is looked up in PATH when it holds no slash.
    ChildProcess(std::vector<std::string> argv, bool pipe_output);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool running() const { return pid_ > 0 && !exit_status_; }
    pid_t pid() const { return pid_; }
    // The read end of the output pipe, or -1.
    int output_fd() const { return output_fd_; }

    void Signal(int signal_number);
    // The exit status (128 + signal when killed by one), or nothing after the time-out.
    std::optional<int> Wait(std::chrono::milliseconds timeout);

    // User + system CPU seconds so far, from /proc/PID/stat (0 when it has ended).
    double CpuSeconds() const;
    // Peak resident memory so far (VmHWM) in KiB; after Wait saw the end, the peak of the
    // whole run.
    long PeakResidentKib() const;

  private:
    pid_t pid_ = -1;
    int output_fd_ = -1;
    std::optional<int> exit_status_;
    long exit_peak_resident_kib_ = 0;
};

}  // namespace nimbrel::bench
