#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sender/sender_backend.h"

namespace nimbrel::test {

// How one scripted session behaves when started.
enum class StartScript {
    kSucceeds,            // running after Start
    kFails,               // Start throws "connection refused"
    kBlocksUntilStopped,  // Start waits for Stop, then throws
    kReturnsNotRunning,   // Start returns but the link is already down
    kEndsWithStop,        // the receiver sends STOP while Start runs
    kScreenRefused,       // Start throws ScreenSharingError: the desktop declined
};

// Shared between a scripted session and the test, which may outlive it.
struct SessionProbe {
    LinkTarget target;
    std::uint32_t display_index = 0;
    SenderCastOptions options;
    SessionEndedCallback on_ended;
    StartScript script = StartScript::kSucceeds;
    std::string description;

    std::mutex mutex;
    std::condition_variable changed;
    bool start_entered = false;
    bool running = false;
    bool stopped = false;
    int stop_calls = 0;

    // The link ends for `reason`, reported the way a session's own thread does.
    void End(const std::string& reason);
    void WaitUntilStartEntered();
};

// Every scripted session alive in this process; zero once the controller
// destroyed them all.
extern std::atomic<int> g_live_sessions;

// The backend's answers, readable and changeable by the test at any time.
struct BackendScript {
    std::mutex mutex;
    std::vector<LinkTarget> receivers;
    std::optional<std::string> discover_error;
    std::vector<DisplayInfo> displays = {{0, "DP-1", 1920, 1080}};
    std::optional<std::string> displays_error;
    // Scripts for the next sessions, in order; kSucceeds once used up, or
    // `then` when set.
    std::deque<StartScript> next_scripts;
    std::optional<StartScript> then;
    std::string description = "TLS, certificate pinned";
    std::vector<std::shared_ptr<SessionProbe>> sessions;
    std::condition_variable session_created;
    // Runs inside the next CreateSession, on the starting thread, with no lock
    // held (then cleared): something that lands while a start is connecting.
    std::function<void()> while_creating_session;

    // Content side.
    std::string control_address = "127.0.0.1";
    std::uint16_t control_port = 0;
    std::vector<LinkTarget> control_targets;  // every OpenControlTransport call
    std::vector<std::uint8_t> photo_jpeg = std::vector<std::uint8_t>(1000, 0xD8);
    std::optional<std::string> photo_error;
    bool photo_blocks = false;  // PreparePhoto waits until release_photo
    bool release_photo = false;
    std::condition_variable photo_released;

    std::shared_ptr<SessionProbe> Session(std::size_t index);
    std::size_t SessionCount();
    // Waits until at least `count` sessions were created.
    void WaitForSessions(std::size_t count);
    void ReleasePhoto();
};

class ScriptedBackend final : public ISenderBackend {
  public:
    explicit ScriptedBackend(std::shared_ptr<BackendScript> script) : script_(std::move(script)) {}

    std::vector<LinkTarget> Discover(const std::vector<std::string>& extra_hosts) override;
    std::vector<DisplayInfo> ListDisplays() override;
    std::unique_ptr<ISenderSession> CreateSession(const LinkTarget& target,
                                                  std::uint32_t display_index,
                                                  SenderCastOptions options,
                                                  SessionEndedCallback on_ended) override;
    std::unique_ptr<StreamTransport> OpenControlTransport(const LinkTarget& target) override;
    std::vector<std::uint8_t> PreparePhoto(const std::string& path) override;
    // The form receivers expect: a platform prefix, then the device name.
    std::string DeviceId() override { return "windows-Test PC"; }
    std::string DeviceName() override { return "Test PC"; }

  private:
    std::shared_ptr<BackendScript> script_;
};

}  // namespace nimbrel::test
