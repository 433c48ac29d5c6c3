// A desktop of the test's own (Xvfb), a backend with its own pins file, and the real
// receiver on a loopback address per test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/linux_sender_backend.h"
#include "platform/xvfb_server.h"
#include "receiver/receiver_process.h"

namespace nimbrel::testing {

using receiver::testing::ReceiverProcess;

// Collects the reasons a session's ended callback was called with.
class EndedRecorder {
  public:
    SessionEndedCallback Callback();
    // Waits until at least `count` calls were made; false on time-out.
    bool WaitForCalls(std::size_t count, std::chrono::milliseconds timeout);
    std::vector<std::string> Reasons() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> reasons_;
};

// The threads of this process right now (captures, link and audio threads among them).
std::size_t ThreadCount();
// Waits until the process has at most `count` threads again; the final count.
std::size_t WaitForThreadCount(std::size_t count, std::chrono::milliseconds timeout);

// Where the X pointer is on the test's display, and moving it there.
std::pair<int, int> PointerPosition();
void WarpPointer(int x, int y);

class SessionTest : public ::testing::Test {
  protected:
    static constexpr int kScreenWidth = 640;
    static constexpr int kScreenHeight = 480;

    void SetUp() override;
    void TearDown() override;

    // Starts the receiver on 127.0.10.<host_byte> with the test ports and `args`.
    ReceiverProcess& StartReceiver(int host_byte, const std::vector<std::string>& args = {});
    // The receiver as a cast target: its cast and TLS ports, and its fingerprint when
    // `advertised` (as discovery would report it).
    LinkTarget TargetOf(const ReceiverProcess& receiver, bool advertised) const;

    std::filesystem::path store_path() const { return dir_ / "known_receivers.tsv"; }

    XvfbServer xvfb_{kScreenWidth, kScreenHeight};
    std::filesystem::path dir_;
    std::unique_ptr<ISenderBackend> backend_;
    std::unique_ptr<ReceiverProcess> receiver_;
    EndedRecorder ended_;
};

// The text of the std::exception that `call` throws; "(no error)" when it returns.
std::string ErrorOf(const std::function<void()>& call);

// Casting options: quality Balanced, auto-reconnect on, audio and touch control as given.
SenderCastOptions CastOptions(bool audio, bool touch_control);

}  // namespace nimbrel::testing
