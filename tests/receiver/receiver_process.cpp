/*
 * Spawns the receiver as a child process and observes it through the events file it writes, one
 * JSON object a line. The constructor builds arguments and environment, starts the child and
 * blocks until "listening" appears; tests then poll the file through WaitForEvent, which filters
 * with EventsNamed and JsonField. Stop and Kill both reap the child and set pid_ to -1, the mark
 * that no process is left to signal. The destructor stops what still runs and deletes the folder.
 */
#include "receiver_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace nimbrel::receiver::testing {

// A text search, not a parser: the first occurrence of the quoted key and colon wins, at whatever
// depth it stands.
std::string JsonField(const std::string& line, const std::string& key) {
    const std::string needle = "\"" + key + "\":";
    const auto at = line.find(needle);
    if (at == std::string::npos) {
        return {};
    }
    std::size_t start = at + needle.size();
    if (start < line.size() && line[start] == '"') {
        std::size_t end = start + 1;
        while (end < line.size() && line[end] != '"') {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // value: from "a\"b" the result is a\"b.
            end += line[end] == '\\' ? 2 : 1;
        }
        return line.substr(start + 1, end - start - 1);
    }
    // Numbers and literals end at the next comma or brace, so an array or object value would be
    // cut short at its first one.
    const auto end = line.find_first_of(",}", start);
    return line.substr(start, end - start);
}

std::string MakeTempDir() {
    std::string pattern = "/tmp/quillora-receiver-test-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

// events_path_ and the folder arguments are built from dir_, so dir_ has to stay declared before
// events_path_: members are initialised in declaration order.
ReceiverProcess::ReceiverProcess(std::string address, const std::vector<std::string>& extra_args,
                                 const std::vector<std::string>& extra_env)
    : address_(std::move(address)), dir_(MakeTempDir()), events_path_(dir_ + "/events.jsonl") {
    std::vector<std::string> args = {QUILLORA_RECEIVER_BINARY,
                                     "--bind",
                                     address_,
                                     "--discovery-port",
                                     std::to_string(kTestDiscoveryPort),
                                     "--cast-port",
                                     std::to_string(kTestCastPort),
                                     "--tls-port",
                                     std::to_string(kTestTlsCastPort),
                                     "--control-port",
                                     std::to_string(kTestControlPort),
                                     "--state-dir",
                                     state_dir(),
                                     "--inbox",
                                     inbox_dir(),
                                     "--events",
                                     events_path_,
                                     "--no-status"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    // These pointers refer to the strings in args, which must neither grow nor go away before
    // posix_spawn has returned.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // No display unless asked for: the screen view streams its test pattern.
    // A variable of extra_env replaces the inherited one.
    std::vector<std::string> replaced = {"DISPLAY="};
    for (const std::string& entry : extra_env) {
        // The '=' stays in the prefix: "HOME=/x" gives "HOME=", which does not also remove a
        // variable such as HOMEPAGE.
        replaced.push_back(entry.substr(0, entry.find('=') + 1));
    }
    std::vector<std::string> env_storage;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (std::none_of(replaced.begin(), replaced.end(),
                         [text](const std::string& name) { return text.starts_with(name); })) {
            env_storage.emplace_back(text);
        }
    }
    // Added after the filtering, so a DISPLAY given in extra_env does reach the child.
    env_storage.insert(env_storage.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> env;
    for (std::string& entry : env_storage) {
        env.push_back(entry.data());
    }
    env.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), env.data()) != 0) {
        throw std::runtime_error("cannot start quillora-receiver");
    }
    if (!WaitForEvent("listening", "", std::chrono::seconds(20))) {
        // A constructor that throws gets no destructor call, so the child must be ended here or it
        // would outlive the test and keep its ports.
        Stop();
        throw std::runtime_error("quillora-receiver did not start listening");
    }
    fingerprint_ = JsonField(EventsNamed("listening").front(), "fingerprint");
}

ReceiverProcess::~ReceiverProcess() {
    // A clean shutdown is part of every test; a sanitizer report in the
    // receiver also shows up here as a failing exit status.
    if (const int status = Stop(); status != 0 && !killed_) {
        ADD_FAILURE() << "quillora-receiver exited with status " << status;
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

int ReceiverProcess::Stop() {
    if (pid_ <= 0) {
        return exit_status_;
    }
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_status_;
}

void ReceiverProcess::Kill() {
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    killed_ = true;
}

// Reads the whole file anew on each call. The child may be in the middle of a write, so a line
// without its closing brace is skipped and picked up by a later call; a file that does not exist
// yet gives an empty list.
std::vector<std::string> ReceiverProcess::Events() const {
    std::vector<std::string> lines;
    std::ifstream in(events_path_);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '}') {
            lines.push_back(line);
        }
    }
    return lines;
}

std::vector<std::string> ReceiverProcess::EventsNamed(const std::string& name) const {
    std::vector<std::string> found;
    for (const std::string& line : Events()) {
        if (JsonField(line, "event") == name) {
            found.push_back(line);
        }
    }
    return found;
}

// Events from before the call count too, so a repeated event cannot be told from its first
// occurrence. The file is checked before the deadline, so even a zero timeout looks once.
bool ReceiverProcess::WaitForEvent(const std::string& name, const std::string& contains,
                                   std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        for (const std::string& line : EventsNamed(name)) {
            if (line.find(contains) != std::string::npos) {
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace nimbrel::receiver::testing
