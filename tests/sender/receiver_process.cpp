/*
 * Starts the receiver program as a child process and watches it through files alone. The
 * constructor prepares a private folder, forks and execs, then polls the event file until a
 * "listening" line appears. Later calls read that file and the inbox afresh, and the destructor
 * ends the process before it deletes the folder.
 */
#include "receiver_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

namespace nimbrel::test {

ReceiverProcess::ReceiverProcess(std::string address,
                                 const std::vector<std::string>& extra_arguments)
    : address_(std::move(address)) {
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() /
           ("quillora-receiver-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(dir_ / "inbox");
    std::vector<std::string> arguments = {QUILLORA_RECEIVER_PATH,
                                          "--bind",
                                          address_,
                                          "--discovery-port",
                                          "0",
                                          "--cast-port",
                                          "0",
                                          "--tls-port",
                                          "0",
                                          "--control-port",
                                          "48212",
                                          "--state-dir",
                                          (dir_ / "state").string(),
                                          "--inbox",
                                          (dir_ / "inbox").string(),
                                          "--events",
                                          (dir_ / "events.jsonl").string(),
                                          "--no-status"};
    arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
    // These pointers lead into the strings of arguments, which must not change from here on.
    // Building the array before fork leaves the child little more to do than call execv.
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and the buffered output
        // copied from the parent.
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A failed fork leaves pid_ at -1 and skips the loop; a failed exec shows only as 20 s without
    // the event. Both leave ready_ false.
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        if (CountEvents("\"listening\"") > 0) {
            ready_ = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

ReceiverProcess::~ReceiverProcess() {
    // After a failed fork pid_ is -1, and kill would then signal every process this user may
    // signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Waits without a limit, so the process has stopped writing before its folder is removed.
        waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::vector<std::string> ReceiverProcess::Events() const {
    std::vector<std::string> lines;
    // Before the child has created the file this opens nothing and the result is empty, which the
    // polling in the constructor relies on.
    std::ifstream file(dir_ / "events.jsonl");
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

int ReceiverProcess::CountEvents(const std::string& needle) const {
    int count = 0;
    for (const std::string& line : Events()) {
        if (line.find(needle) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

std::vector<std::filesystem::path> ReceiverProcess::InboxFiles() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "inbox")) {
        files.push_back(entry.path().filename());
    }
    return files;
}

}  // namespace nimbrel::test
