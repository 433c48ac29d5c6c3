/*
 * Starts a program with posix_spawn, polls for its end and reads its CPU time and peak memory from
 * /proc. The constructor sets pid_, and Wait records the exit status once it has reaped the child.
 * That status ends running(), which stops further signals and switches the memory figure from
 * /proc to the value saved at reaping.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace nimbrel::bench {

ChildProcess::ChildProcess(std::vector<std::string> argv, bool pipe_output) {
    int fds[2] = {-1, -1};
    // O_CLOEXEC keeps both original pipe ends out of the child; the dup2 copy on descriptor 1 does
    // not inherit the flag and survives the exec.
    if (pipe_output && pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> pointers;
    for (std::string& argument : argv) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (pipe_output) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned =
        posix_spawnp(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_output) {
        // While the parent held this write end, a reader of the pipe would never see end of file.
        close(fds[1]);
        output_fd_ = fds[0];
    }
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("could not start " + argv[0]);
    }
}

ChildProcess::~ChildProcess() {
    if (running()) {
        Signal(SIGKILL);
        Wait(std::chrono::seconds(10));
    }
    if (output_fd_ >= 0) {
        close(output_fd_);
    }
}

void ChildProcess::Signal(int signal_number) {
    // Once the child is reaped the kernel may give its pid to another process, so no signal goes
    // out after that.
    if (running()) {
        kill(pid_, signal_number);
    }
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A status already recorded is returned at once, as a child can be reaped only once; a zero
    // timeout still polls once.
    while (!exit_status_) {
        int status = 0;
        rusage usage{};
        if (wait4(pid_, &status, WNOHANG, &usage) == pid_) {
            // A child killed by SIGKILL (9) yields 137.
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            exit_peak_resident_kib_ = usage.ru_maxrss;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exit_status_;
}

double ChildProcess::CpuSeconds() const {
    std::ifstream file("/proc/" + std::to_string(pid_) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    // The name in parentheses may itself hold spaces or ')', so only the last ')' marks its end.
    const std::size_t end_of_name = text.rfind(')');
    if (end_of_name == std::string::npos) {
        return 0;
    }
    // After the name: state, then fields 4..; utime and stime are fields 14 and 15.
    std::istringstream fields(text.substr(end_of_name + 2));
    std::string field;
    double ticks = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number >= 14) {
            ticks += std::stod(field);
        }
    }
    // With 100 ticks per second, utime 250 and stime 50 give 3.0 s.
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long ChildProcess::PeakResidentKib() const {
    if (exit_status_) {
        return exit_peak_resident_kib_;
    }
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // stol skips the blanks after the six-character label and stops before the unit.
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

}  // namespace nimbrel::bench
