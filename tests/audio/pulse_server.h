// Test fixture: a private PulseAudio daemon with two null sinks ("sinkA", the default, and
// "sinkB"), reachable only through its own socket in a temporary folder.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace nimbrel::testing {

class PulseServer {
  public:
    PulseServer();   // makes the folder; does not start the daemon
    ~PulseServer();  // stops the daemon and removes the folder

    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    static bool Available();  // the pulseaudio, pactl and paplay programs are installed

    // Starts the daemon and waits until its socket accepts; false when it did not come up.
    bool Start();
    void Stop();

    std::string address() const { return "unix:" + socket_; }
    const std::string& folder() const { return folder_; }

    // Runs pactl/paplay (or any client) against this server and returns its exit status.
    int RunClient(const std::string& program, const std::vector<std::string>& args) const;
    // Like RunClient, but returns the program's standard output.
    std::string ClientOutput(const std::string& program,
                             const std::vector<std::string>& args) const;

  private:
    pid_t Spawn(const std::vector<std::string>& argv, const std::string& outputPath) const;

    std::string folder_;
    std::string socket_;
    pid_t daemon_ = -1;
};

// Writes a 16-bit stereo WAV file holding a sine.
void WriteSineWav(const std::string& path, double frequencyHz, double amplitude, int rateHz,
                  double seconds);

}  // namespace nimbrel::testing
