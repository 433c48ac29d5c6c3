/*
 * Spawns one child process with its output going to a log file, then follows it through pid_ and
 * exit_status_. Wait polls the child and stores its exit status once it has reaped it. From then
 * on Signal and the destructor leave the pid alone, because the system may have given that number
 * to another process. Output rereads the whole log on each call, so it serves both during the run
 * and after it.
 */
#include "app_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "x_driver.h"

extern char** environ;

namespace nimbrel::window_testing {

AppProcess::AppProcess(const std::vector<std::string>& args, std::string log_path)
    : log_path_(std::move(log_path)) {
    std::vector<std::string> storage = {QUILLORA_BINARY};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : storage) {
        // These pointers lead into storage, so it must be complete before this loop and stay
        // unchanged until the spawn.
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Appending means that a second program given the same path adds to the first one's output,
    // and Output then returns both.
    posix_spawn_file_actions_addopen(&actions, 1, log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    // File actions run in the order they were added, so descriptor 1 is already the log when 2 is
    // made a copy of it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The environment, with the program's suppressions for sanitized builds
    // and GTK's criticals made fatal.
    std::vector<std::string> environment;
    std::string leak_options = std::string("suppressions=") + QUILLORA_LSAN_SUPPRESSIONS;
    std::string thread_options = std::string("suppressions=") + QUILLORA_TSAN_SUPPRESSIONS;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        if (variable.starts_with("LSAN_OPTIONS=")) {
            // The name with its equals sign is 13 characters long. An inherited LSAN_OPTIONS=a=1
            // becomes LSAN_OPTIONS=a=1:suppressions=..., and is left out of the copied entries so
            // that the variable appears once.
            leak_options = std::string(variable.substr(13)) + ":" + leak_options;
        } else if (variable.starts_with("TSAN_OPTIONS=")) {
            thread_options = std::string(variable.substr(13)) + ":" + thread_options;
        } else {
            environment.emplace_back(variable);
        }
    }
    environment.push_back("LSAN_OPTIONS=" + leak_options);
    environment.push_back("TSAN_OPTIONS=" + thread_options);
    // A GTK critical is a fault of ours: it ends the program, and the test.
    environment.push_back("G_DEBUG=fatal-criticals");
    std::vector<char*> envp;
    for (std::string& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start quillora");
    }
}

AppProcess::~AppProcess() {
    if (pid_ > 0 && !exit_status_) {
        kill(pid_, SIGKILL);
        int status = 0;
        // Reaps the killed child, which would otherwise stay a zombie until the test process ends.
        waitpid(pid_, &status, 0);
    }
}

void AppProcess::Signal(int signal_number) {
    if (pid_ > 0 && !exit_status_) {
        kill(pid_, signal_number);
    }
}

std::optional<int> AppProcess::Wait(std::chrono::milliseconds timeout) {
    WaitUntil(
        [this] {
            if (exit_status_) {
                return true;
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // With WNOHANG, waitpid returns 0 while the child runs, so this is reached once it
                // has ended. An exit code of 1 stays 1; death by SIGKILL (9) gives 137.
                exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            return exit_status_.has_value();
        },
        timeout);
    return exit_status_;
}

std::string AppProcess::Output() const {
    std::ifstream in(log_path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace nimbrel::window_testing
