// Runs the real quillora-receiver binary for one test: its own loopback address,
// state folder, inbox and events file, fixed ports that no default uses.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace nimbrel::receiver::testing {

inline constexpr std::uint16_t kTestDiscoveryPort = 48300;
inline constexpr std::uint16_t kTestCastPort = 48310;
inline constexpr std::uint16_t kTestTlsCastPort = 48311;
inline constexpr std::uint16_t kTestControlPort = 48312;

// The raw text of "key"'s value in a one-line JSON object: a number as written,
// a string without its quotes (escapes kept). Empty when the key is missing.
std::string JsonField(const std::string& line, const std::string& key);

class ReceiverProcess {
  public:
    // Starts the binary bound to address with the test ports plus extra_args,
    // and waits until its "listening" event is written. Its environment is
    // this process's without DISPLAY, plus extra_env ("NAME=value" each).
    ReceiverProcess(std::string address, const std::vector<std::string>& extra_args,
                    const std::vector<std::string>& extra_env = {});
    ~ReceiverProcess();
    ReceiverProcess(const ReceiverProcess&) = delete;
    ReceiverProcess& operator=(const ReceiverProcess&) = delete;

    // SIGTERM, then waits; returns the exit status (-1 when killed by a signal).
    // A later call returns the same status.
    int Stop();
    // SIGKILL, as when the receiver's machine loses power: no STOP, no clean
    // exit (and none expected by the destructor). The folder stays.
    void Kill();

    const std::string& address() const { return address_; }
    pid_t pid() const { return pid_; }
    const std::string& dir() const { return dir_; }
    std::string state_dir() const { return dir_ + "/state"; }
    std::string inbox_dir() const { return dir_ + "/inbox"; }
    const std::string& fingerprint() const { return fingerprint_; }

    std::vector<std::string> Events() const;
    std::vector<std::string> EventsNamed(const std::string& name) const;
    // Waits until an event of that name whose line contains `contains` exists.
    bool WaitForEvent(const std::string& name, const std::string& contains = "",
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  private:
    std::string address_;
    std::string dir_;
    std::string events_path_;
    std::string fingerprint_;
    pid_t pid_ = -1;
    int exit_status_ = -1;
    bool killed_ = false;
};

// A fresh temporary directory under /tmp.
std::string MakeTempDir();

}  // namespace nimbrel::receiver::testing
