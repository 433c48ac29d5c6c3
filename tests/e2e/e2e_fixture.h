// The whole system on one machine for one test: an Xvfb of its own, a private
// PulseAudio server with null sinks, a data folder of its own, quillora-receiver
// processes on the test's loopback addresses (with the product's default ports,
// which a typed address implies) and the real quillora-cast binary.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../audio/pulse_server.h"
#include "../platform/xvfb_server.h"
#include "../receiver/receiver_process.h"
#include "cast_process.h"

namespace nimbrel::e2e {

using receiver::testing::ReceiverProcess;

// Sanitized builds run several times slower; every wait allows for that.
inline constexpr std::chrono::seconds kLongWait{30};

class EndToEndTest : public ::testing::Test {
  protected:
    static constexpr int kScreenWidth = 640;
    static constexpr int kScreenHeight = 480;

    void SetUp() override;
    void TearDown() override;

    // A receiver bound to address on ports 48210 (plain), 48211 (TLS) and
    // 48212 (control), discovery off, plus extra_args and extra_env.
    std::unique_ptr<ReceiverProcess> StartReceiver(const std::string& address,
                                                   const std::vector<std::string>& extra_args = {},
                                                   const std::vector<std::string>& extra_env = {});
    std::unique_ptr<CastProcess> StartCast(const std::vector<std::string>& args);
    // Runs quillora-cast to its end; the exit status, or -1 (with the output
    // reported) when it did not end within kLongWait.
    int RunCast(const std::vector<std::string>& args, std::string* output = nullptr);

    const std::string& work_dir() const { return work_dir_; }
    testing::PulseServer& pulse() { return pulse_; }

  private:
    std::unique_ptr<testing::XvfbServer> xvfb_;
    testing::PulseServer pulse_;
    std::string work_dir_;
};

// Runs a shell command and returns its standard output.
std::string ShellOutput(const std::string& command);
// The bytes of the file, or nothing when it cannot be read.
std::string ReadFileBytes(const std::string& path);

}  // namespace nimbrel::e2e
