// A casting session on a Wayland session, with a double of the desktop portal on a private
// bus and the real receiver: touch control goes through the portal's remote desktop when it
// is offered, and otherwise the receiver is not offered reverse input at all.
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/linux_sender_backend.h"
#include "portal_double.h"
#include "protocol/session_messages.h"
#include "receiver/receiver_process.h"
#include "sender/screen_sharing_error.h"

namespace nimbrel {
namespace {

using receiver::testing::JsonField;
using receiver::testing::ReceiverProcess;
using testing::PortalDouble;
using testing::PortalDoubleConfig;

// A press in the middle of the stream, then the A key, from 300 ms into the session.
constexpr const char* kInputScript = R"({"at_ms": 300, "kind": 1, "x": 32768, "y": 32768}
{"at_ms": 350, "kind": 3, "x": 32768, "y": 32768}
{"at_ms": 400, "kind": 7, "x": 65}
{"at_ms": 450, "kind": 8, "x": 65}
)";

struct TouchCase {
    const char* name;
    bool remote_desktop_offered;
    std::uint64_t capabilities;
    std::size_t notify_calls;  // what the portal receives from the script
};

void PrintTo(const TouchCase& c, std::ostream* out) {
    *out << c.name;
}

class PortalCastSessionTest : public ::testing::TestWithParam<TouchCase> {
  protected:
    void SetUp() override {
        dir_ = receiver::testing::MakeTempDir();
        // A Wayland session, whatever the machine runs; the data folder is the test's.
        setenv("WAYLAND_DISPLAY", "quillora-test-no-compositor", 1);
        setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("XDG_DATA_HOME");
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
};

TEST_P(PortalCastSessionTest, TouchControlFollowsWhatThePortalOffers) {
    const TouchCase& c = GetParam();
    PortalDoubleConfig config;
    config.remote_desktop = c.remote_desktop_offered;
    PortalDouble portal(config);
    ASSERT_TRUE(portal.running()) << "no dbus-daemon";
    const std::string script = dir_ + "/input.jsonl";
    std::ofstream(script) << kInputScript;
    // An address of each case's own: the cases may run side by side.
    ReceiverProcess receiver(c.remote_desktop_offered ? "127.0.16.11" : "127.0.16.12",
                             {"--send-input", script});

    auto backend =
        CreateLinuxSenderBackend({.store_path = dir_ + "/known_receivers.tsv",
                                  .store = nullptr,
                                  .discovery_destinations = DiscoveryDestinations{
                                      {"127.0.16.255"}, receiver::testing::kTestDiscoveryPort}});
    LinkTarget target(receiver.address(), receiver::testing::kTestCastPort, "Test receiver");
    target.tls_port = receiver::testing::kTestTlsCastPort;
    target.fingerprint = receiver.fingerprint();
    SenderCastOptions options;
    options.audio = 0;
    options.touch_control = 1;
    auto session = backend->CreateSession(target, 0, options, nullptr);
    session->Start();
    EXPECT_EQ(session->Description(), "TLS, certificate advertised, portal capture");

    ASSERT_TRUE(receiver.WaitForEvent("hello"));
    EXPECT_EQ(JsonField(receiver.EventsNamed("hello").front(), "capabilities"),
              std::to_string(c.capabilities));
    ASSERT_TRUE(receiver.WaitForEvent("reverse_input", "\"kind\":8"));
    if (c.notify_calls > 0) {
        EXPECT_TRUE(portal.WaitForCalls(4 + c.notify_calls))
            << ::testing::PrintToString(portal.Calls());
    }
    session->Stop();
    session.reset();

    std::vector<std::string> notified;
    for (const std::string& call : portal.Calls()) {
        if (call.find(".Notify") != std::string::npos) {
            notified.push_back(call.substr(0, call.find(' ')));
        }
    }
    const std::vector<std::string> expected =
        c.notify_calls == 0 ? std::vector<std::string>{}
                            : std::vector<std::string>{"RemoteDesktop.NotifyPointerMotionAbsolute",
                                                       "RemoteDesktop.NotifyPointerButton",
                                                       "RemoteDesktop.NotifyPointerMotionAbsolute",
                                                       "RemoteDesktop.NotifyPointerButton",
                                                       "RemoteDesktop.NotifyKeyboardKeysym",
                                                       "RemoteDesktop.NotifyKeyboardKeysym"};
    EXPECT_EQ(notified, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Portals, PortalCastSessionTest,
    ::testing::Values(TouchCase{"WithRemoteDesktop", true,
                                protocol::kCastCapabilitiesWithReverseInput, 6},
                      TouchCase{"ScreenCastOnly", false, protocol::kCastCapabilities, 0}),
    [](const ::testing::TestParamInfo<TouchCase>& info) { return std::string(info.param.name); });

// The reasons a session reports through its ended callback.
class EndedReasons {
  public:
    SessionEndedCallback Callback() {
        return [this](const std::string& reason) {
            {
                std::lock_guard lock(mutex_);
                reasons_.push_back(reason);
            }
            changed_.notify_all();
        };
    }
    // Waits for the first reason; all reasons so far once it came, empty after the time-out.
    std::vector<std::string> WaitForFirst() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [this] { return !reasons_.empty(); });
        return reasons_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> reasons_;  // guarded by mutex_
};

// The person stops sharing on the desktop: the cast ends, the receiver is told, and the
// reason says so, once.
TEST(PortalSharingEndTest, StoppingOnTheDesktopEndsTheCast) {
    const std::string dir = receiver::testing::MakeTempDir();
    setenv("WAYLAND_DISPLAY", "quillora-test-no-compositor", 1);
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    {
        PortalDouble portal({});
        ASSERT_TRUE(portal.running()) << "no dbus-daemon";
        ReceiverProcess receiver("127.0.16.13", {});
        auto backend = CreateLinuxSenderBackend(
            {.store_path = dir + "/known_receivers.tsv",
             .store = nullptr,
             .discovery_destinations =
                 DiscoveryDestinations{{"127.0.16.255"}, receiver::testing::kTestDiscoveryPort}});
        LinkTarget target(receiver.address(), receiver::testing::kTestCastPort, "Test receiver");
        SenderCastOptions options;
        options.audio = 0;
        EndedReasons ended;
        auto session = backend->CreateSession(target, 0, options, ended.Callback());
        session->Start();
        ASSERT_TRUE(receiver.WaitForEvent("start"));

        portal.CloseSession();
        EXPECT_EQ(ended.WaitForFirst(), std::vector<std::string>{kScreenSharingEndedText});
        EXPECT_TRUE(receiver.WaitForEvent("closed", "sender sent STOP"));
        EXPECT_FALSE(session->IsRunning());
        session->Stop();
        session.reset();
        EXPECT_EQ(ended.WaitForFirst().size(), 1u);
    }
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace nimbrel
