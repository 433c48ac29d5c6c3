/*
 * Starts a child program with pipes on its standard streams and turns its output into lines that a
 * test can search. Reading happens only inside the calls: ReadMore moves bytes from the pipe
 * through pending_ into lines_, and WaitForLine, Lines and Wait drive it. Standard output and
 * error share one pipe, so their lines land in one list. exit_status_ stays empty until Wait has
 * reaped the child, and the signalling code relies on that.
 */
#include "cast_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace nimbrel::e2e {

CastProcess::CastProcess(const std::vector<std::string>& args) {
    int output_fds[2] = {-1, -1};
    int input_fds[2] = {-1, -1};
    if (pipe2(output_fds, O_CLOEXEC) != 0 || pipe2(input_fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv_storage = {QUILLORA_CAST_BINARY};
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    // These pointers refer into argv_storage, which must stay unchanged until execv has run.
    std::vector<char*> argv;
    for (std::string& arg : argv_storage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // dup2 clears close-on-exec on the copies, so the three standard streams survive execv
        // while the original pipe ends close.
        dup2(input_fds[0], STDIN_FILENO);
        dup2(output_fds[1], STDOUT_FILENO);
        dup2(output_fds[1], STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // While the parent held this write end open, read would never report the end of the output.
    close(output_fds[1]);
    close(input_fds[0]);
    output_.Reset(output_fds[0]);
    input_.Reset(input_fds[1]);
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
}

CastProcess::~CastProcess() {
    // After reaping, the pid may belong to another process, so only an unreaped child is killed;
    // waitpid then leaves no zombie.
    if (pid_ > 0 && !exit_status_) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

CastProcess::ReadResult CastProcess::ReadMore(std::chrono::milliseconds timeout) {
    if (output_ended_) {
        return ReadResult::kEnded;
    }
    pollfd entry{output_.Get(), POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) {
        return ReadResult::kNothing;
    }
    char buffer[4096];
    const ssize_t count = read(output_.Get(), buffer, sizeof buffer);
    if (count <= 0) {
        output_ended_ = true;
        // A last line without a line end still counts as a line.
        if (!pending_.empty()) {
            lines_.push_back(std::move(pending_));
            pending_.clear();
        }
        return ReadResult::kEnded;
    }
    pending_.append(buffer, static_cast<std::size_t>(count));
    // One read may hold several lines or part of one: "ab\ncd" yields the line "ab" and leaves
    // "cd" pending for the next read.
    for (std::size_t end = pending_.find('\n'); end != std::string::npos;
         end = pending_.find('\n')) {
        lines_.push_back(pending_.substr(0, end));
        pending_.erase(0, end + 1);
    }
    return ReadResult::kData;
}

std::optional<std::string> CastProcess::WaitForLine(std::string_view text,
                                                    std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Lines already searched are skipped in later rounds, but each call starts from the first
    // line, so earlier output matches too. With a zero timeout only lines already collected are
    // searched.
    std::size_t checked = 0;
    while (true) {
        for (; checked < lines_.size(); ++checked) {
            if (lines_[checked].find(text) != std::string::npos) {
                return lines_[checked];
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The end of the output may have just added a final unfinished line; checked is then below
        // the size and the loop searches once more.
        if (left.count() <= 0 ||
            (ReadMore(left) == ReadResult::kEnded && checked == lines_.size())) {
            return std::nullopt;
        }
    }
}

const std::vector<std::string>& CastProcess::Lines() {
    while (ReadMore(std::chrono::milliseconds(0)) == ReadResult::kData) {
    }
    return lines_;
}

std::string CastProcess::Output() {
    std::string text;
    for (const std::string& line : Lines()) {
        text += line + "\n";
    }
    return text;
}

void CastProcess::Signal(int signal_number) {
    if (pid_ > 0 && !exit_status_) {
        kill(pid_, signal_number);
    }
}

void CastProcess::WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t written = write(input_.Get(), text.data(), text.size());
}

std::optional<int> CastProcess::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exit_status_) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // A child killed by SIGKILL (9) gives 137.
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        // Reading while waiting keeps the child from blocking on a full pipe. Once the output has
        // ended ReadMore returns at once, so the sleep prevents a busy loop.
        if (ReadMore(std::chrono::milliseconds(20)) == ReadResult::kEnded) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // The output ends once every copy of the pipe is closed; a helper that the
    // program left behind must not keep the test waiting.
    while (ReadMore(std::chrono::milliseconds(100)) == ReadResult::kData) {
    }
    return exit_status_;
}

}  // namespace nimbrel::e2e
