/*
 * Starts a program with fork and execvp, its input and output joined to two pipes, and reads the
 * output in the parent. WaitForLine takes whole lines and leaves the rest in pending_. ReadAll
 * puts that rest before what it reads next, so it can follow WaitForLine without losing buffered
 * text.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace nimbrel::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    int pipe_fds[2] = {-1, -1};
    int input_fds[2] = {-1, -1};
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0 || ::pipe2(input_fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> raw_argv;
    for (const std::string& argument : argv) {
        raw_argv.push_back(const_cast<char*>(argument.c_str()));
    }
    raw_argv.push_back(nullptr);
    // raw_argv is built before the fork, so the child allocates nothing. dup2 clears close-on-exec
    // on descriptors 0 to 2, while the other pipe ends close at exec; a write end left open would
    // keep its reader from seeing the end.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(input_fds[0], STDIN_FILENO);
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::dup2(pipe_fds[1], STDERR_FILENO);
        ::execvp(raw_argv[0], raw_argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    ::close(input_fds[0]);
    output_.Reset(pipe_fds[0]);
    input_.Reset(input_fds[1]);
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
}

ChildProcess::~ChildProcess() {
    // kill with -1 would signal every process it may reach, so only a real child's pid passes.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::optional<std::string> ChildProcess::WaitForLine(const std::string& prefix,
                                                     std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Lines before the match are dropped for good: with prefix "ACCEPT", the lines "a" and
        // "ACCEPT x" followed by an unfinished "fo" return "ACCEPT x" and leave "fo".
        for (std::size_t end = pending_.find('\n'); end != std::string::npos;
             end = pending_.find('\n')) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (line.rfind(prefix, 0) == 0) {
                return line;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{output_.Get(), POLLIN, 0};
        // poll waits without limit on a negative time, so a passed deadline is caught first.
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        char buffer[1024];
        const ssize_t count = ::read(output_.Get(), buffer, sizeof(buffer));
        if (count <= 0) {
            return std::nullopt;
        }
        pending_.append(buffer, static_cast<std::size_t>(count));
    }
}

std::string ChildProcess::ReadAll() {
    std::string text = std::move(pending_);
    char buffer[4096];
    for (ssize_t count = 0; (count = ::read(output_.Get(), buffer, sizeof(buffer))) > 0;) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

std::string RunAndCapture(const std::vector<std::string>& argv) {
    ChildProcess child(argv);
    return child.ReadAll();
}

}  // namespace nimbrel::test
