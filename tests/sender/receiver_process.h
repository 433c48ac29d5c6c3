#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel::test {

// quillora-receiver running on its own loopback address with only its TLS
// control channel (48212) open, a fresh state folder, inbox and events file.
// The destructor sends SIGTERM and reaps it.
class ReceiverProcess {
  public:
    ReceiverProcess(std::string address, const std::vector<std::string>& extra_arguments);
    ~ReceiverProcess();
    ReceiverProcess(const ReceiverProcess&) = delete;
    ReceiverProcess& operator=(const ReceiverProcess&) = delete;

    const std::string& Address() const { return address_; }
    // False when it did not come up within 20 s.
    bool Ready() const { return ready_; }
    std::vector<std::string> Events() const;
    int CountEvents(const std::string& needle) const;
    std::vector<std::filesystem::path> InboxFiles() const;
    std::filesystem::path InboxDir() const { return dir_ / "inbox"; }

  private:
    std::string address_;
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace nimbrel::test
