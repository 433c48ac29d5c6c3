// Discovery, displays, targets and the outcomes of starting and ending a cast.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "controller_fixture.h"

namespace nimbrel::test {
namespace {

using Lines = std::vector<std::string>;

// Adds nothing to the fixture. The tests call controller() as a UI would and steer its backend
// through script_, which also keeps the sessions it handed out, so each outcome can be checked
// from both sides.
class CastStatusTest : public ControllerFixture {};

TEST_F(CastStatusTest, RefusesANullBackend) {
    try {
        // FAIL() records the failure and returns instead of throwing, so a constructor that
        // accepts null cannot end up in the catch block below.
        SenderController controller(nullptr, {});
        FAIL() << "constructed";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "sender backend is null");
    }
}

TEST_F(CastStatusTest, StartsReadyToScan) {
    const SenderStatus status = controller().GetStatus();
    EXPECT_EQ(status.kind, StatusKind::kIdle);
    EXPECT_EQ(status.text, "Ready to scan");
    const ContentStatus content = controller().GetContentStatus();
    EXPECT_EQ(content.state, ContentState::kIdle);
    // -1 keeps the idle state apart from 0, the code a completed transfer reports.
    EXPECT_EQ(content.code, -1);
}

TEST_F(CastStatusTest, DiscoveryReplacesTheListOrKeepsItOnFailure) {
    script_->receivers = {Receiver("Room 3", "10.0.0.3", 48210)};
    controller().DiscoverReceivers({"10.0.0.9"});
    SenderStatus status = controller().GetStatus();
    EXPECT_EQ(status.kind, StatusKind::kReady);
    EXPECT_EQ(status.text, "Receiver found; ready to cast");
    ASSERT_EQ(status.receivers.size(), 1u);

    // This search fails with one receiver already listed, so the size check below shows that an
    // error keeps the old list.
    script_->discover_error = "socket failed";
    controller().DiscoverReceivers({});
    status = controller().GetStatus();
    EXPECT_EQ(status.kind, StatusKind::kError);
    EXPECT_EQ(status.text, "Discovery failed: socket failed");
    EXPECT_EQ(status.receivers.size(), 1u);

    script_->discover_error.reset();
    // An empty answer is a result and not a failure: unlike the error above it clears the list,
    // and the status returns to idle.
    script_->receivers.clear();
    controller().DiscoverReceivers({});
    status = controller().GetStatus();
    EXPECT_EQ(status.kind, StatusKind::kIdle);
    EXPECT_EQ(status.text, "No receivers found; enter an IP address");
    EXPECT_TRUE(status.receivers.empty());
    // Texts() gives the announced texts in order. Each of the three searches adds two: the
    // searching line, then its outcome.
    EXPECT_EQ(Texts(),
              (Lines{"Searching for receivers...", "Receiver found; ready to cast",
                     "Searching for receivers...", "Discovery failed: socket failed",
                     "Searching for receivers...", "No receivers found; enter an IP address"}));
}

TEST_F(CastStatusTest, DisplayListingFailuresAndAnEmptyListAreErrors) {
    controller().RefreshDisplays();
    EXPECT_EQ(controller().GetStatus().displays.size(), 1u);
    // A successful refresh updates the displays and leaves the text as it was; only failures are
    // put into words.
    EXPECT_EQ(controller().GetStatus().text, "Ready to scan");

    script_->displays_error = "no X display";
    controller().RefreshDisplays();
    EXPECT_EQ(controller().GetStatus().text, "Display enumeration failed: no X display");
    EXPECT_EQ(controller().GetStatus().displays.size(), 1u);

    script_->displays_error.reset();
    // A cast is running when the empty list arrives, which shows that this error replaces kCasting
    // in the status instead of being held back until the cast ends.
    CastTo(Receiver("Room 3", "10.0.0.3", 48210));
    ASSERT_EQ(controller().GetStatus().kind, StatusKind::kCasting);
    script_->displays.clear();
    controller().RefreshDisplays();
    EXPECT_EQ(controller().GetStatus().kind, StatusKind::kError);
    EXPECT_EQ(controller().GetStatus().text, "No attached desktop display found");
}

// One row of the start table: what the scripted session does, the port and description it gets,
// and the status expected afterwards. Port 0 is a receiver that announced no casting port, for
// which the controller fills in 48210.
struct StartCase {
    const char* name;
    StartScript script;
    std::uint16_t port;
    // Shown in parentheses after the receiver's name while casting; when it is empty, the
    // parentheses go as well.
    std::string description;
    StatusKind kind;
    std::string text;
};

class StartOutcomeTest : public ControllerFixture,
                         public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartOutcomeTest, ShowsTheOutcomeInTheStatus) {
    const StartCase& c = GetParam();
    // Must be set before CastTo, because the session created during that start takes its behaviour
    // from here.
    script_->next_scripts = {c.script};
    script_->description = c.description;
    CastTo(Receiver("Room 3", "10.0.0.3", c.port));
    const SenderStatus status = controller().GetStatus();
    EXPECT_EQ(status.kind, c.kind);
    EXPECT_EQ(status.text, c.text);
    // Holds for the failing rows too: a start that did not succeed is reported once and not
    // retried as a lost connection would be.
    EXPECT_FALSE(status.reconnecting);
    const Lines texts = Texts();
    // Two texts come before the start's own, so Connecting is at index 2. The assertion stops the
    // test here if the list is too short to be indexed.
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[2], "Connecting to 10.0.0.3...");
    EXPECT_EQ(texts.back(), c.text);
    EXPECT_EQ(script_->Session(0)->target.port, c.port == 0 ? 48210 : c.port);
}

// The port decides how a failed connection is worded. With port 0 the controller had to assume
// 48210, so the text advises opening the app on the receiver; with an announced port the same
// failure keeps its reason, "connection refused". kReturnsNotRunning covers a start that returns
// without an error although the session is not running, and kEndsWithStop a stop by the receiver
// before the start is over.
INSTANTIATE_TEST_SUITE_P(
    Table, StartOutcomeTest,
    ::testing::Values(
        StartCase{"running", StartScript::kSucceeds, 48210, "TLS, certificate pinned",
                  StatusKind::kCasting, "Casting to Room 3 (TLS, certificate pinned)"},
        StartCase{"running without description", StartScript::kSucceeds, 48210, "",
                  StatusKind::kCasting, "Casting to Room 3"},
        StartCase{"start failed", StartScript::kFails, 48210, "", StatusKind::kError,
                  "Unable to start casting: connection refused"},
        StartCase{"start failed on a defaulted port", StartScript::kFails, 0, "",
                  StatusKind::kError,
                  "Receiver is not ready to cast; open Quillora on the receiver first"},
        // The desktop's refusal is no fault of the receiver's, whatever the port.
        StartCase{"screen refused on a defaulted port", StartScript::kScreenRefused, 0, "",
                  StatusKind::kError,
                  "Unable to start casting: screen sharing was declined on this PC"},
        StartCase{"returned but not running", StartScript::kReturnsNotRunning, 48210, "",
                  StatusKind::kError, "Receiver disconnected while starting"},
        StartCase{"receiver stopped it during the start", StartScript::kEndsWithStop, 48210, "x",
                  StatusKind::kReady, "Casting ended on the receiver"}),
    [](const auto& info) {
        // GoogleTest takes only letters, digits and underscores in these names, so "start failed"
        // becomes "start_failed".
        std::string name = info.param.name;
        for (char& c : name) {
            // isalnum is undefined for negative values other than EOF, which a plain char may
            // hold; the cast rules them out.
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    });

// One way for a running session to end by itself. The reason string decides the outcome: a stop
// chosen on either side leads to kReady, while an error or a loss leads to kError.
struct EndCase {
    // Becomes the test name unchanged, so unlike StartCase::name it may hold no spaces.
    const char* name;
    std::uint8_t auto_reconnect;
    std::string reason;
    StatusKind kind;
    std::string text;
};

class SessionEndTest : public ControllerFixture, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SessionEndTest, EndsWithoutReconnecting) {
    const EndCase& c = GetParam();
    SenderCastOptions options;
    options.auto_reconnect = c.auto_reconnect;
    CastTo(Receiver("Room 3", "10.0.0.3", 48210), options);
    // The status is read straight after this call, so the controller must have handled the end by
    // the time End() returns.
    script_->Session(0)->End(c.reason);
    const SenderStatus status = controller().GetStatus();
    EXPECT_EQ(status.kind, c.kind);
    EXPECT_EQ(status.text, c.text);
    EXPECT_FALSE(status.reconnecting);
    // The target is dropped: not even a later loss starts a reconnection.
    script_->Session(0)->End("socket reset");
    EXPECT_FALSE(controller().GetStatus().reconnecting);
    // A reconnection would have to create a second session, so the count catches one that the
    // status does not show.
    EXPECT_EQ(script_->SessionCount(), 1u);
}

// The first three rows leave auto_reconnect on, so there the reason alone must prevent a
// reconnection; in the last two the option is off. With an empty reason the text stops after
// "disconnected" and has no trailing colon.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionEndTest,
    ::testing::Values(EndCase{"stop", 1, "receiver sent STOP", StatusKind::kReady,
                              "Casting ended on the receiver"},
                      // The person stopped sharing on the desktop: reconnecting would share
                      // the screen again against that choice.
                      EndCase{"screen_sharing_stopped", 1, "screen sharing was stopped on this PC",
                              StatusKind::kReady,
                              "Casting ended: screen sharing was stopped on this PC"},
                      EndCase{"error", 1, "receiver sent ERROR", StatusKind::kError,
                              "Receiver disconnected: receiver sent ERROR"},
                      EndCase{"loss_without_auto_reconnect", 0, "no data for 10 s",
                              StatusKind::kError, "Receiver disconnected: no data for 10 s"},
                      EndCase{"empty_reason_without_auto_reconnect", 0, "", StatusKind::kError,
                              "Receiver disconnected"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CastStatusTest, AnIndexBeyondTheListIsRefusedAndChangesNothing) {
    script_->receivers = {Receiver("Room 3", "10.0.0.3", 48210)};
    controller().DiscoverReceivers({});
    // Counted after the discovery, which makes notifications of its own.
    const int before = Notifications();
    try {
        // The list holds one receiver, so 1 is the first index past its end.
        controller().StartCasting(1, 0, {});
        FAIL() << "started";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "selected receiver no longer exists");
    }
    EXPECT_EQ(Notifications(), before);
    EXPECT_EQ(script_->SessionCount(), 0u);
}

TEST_F(CastStatusTest, StartingAgainStopsTheRunningCastFirst) {
    CastTo(Receiver("Room 3", "10.0.0.3", 48210));
    controller().StartCastingTo("10.0.0.4", 5000, 1, {});
    EXPECT_EQ(script_->Session(0)->stop_calls, 1);
    const Lines texts = Texts();
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(Lines(texts.end() - 3, texts.end()),
              (Lines{"Casting stopped", "Connecting to 10.0.0.4...",
                     "Casting to Manual receiver (TLS, certificate pinned)"}));
}

TEST_F(CastStatusTest, TypedAddressTakesNameFingerprintAndTlsPortFromTheList) {
    LinkTarget listed = Receiver("Room 3", "10.0.0.3", 48210);
    listed.fingerprint = std::string(43, 'A');
    listed.tls_port = 50000;
    // The matching entry is second, so taking the first receiver without comparing hosts would be
    // noticed.
    script_->receivers = {Receiver("Lobby", "10.0.0.5", 48210), listed};
    controller().DiscoverReceivers({});
    // The typed port 6000 differs from the listed 48210 and wins. The entry is found by host alone
    // and supplies only what the person did not type.
    controller().StartCastingTo("10.0.0.3", 6000, 2, {});
    const LinkTarget used = script_->Session(0)->target;
    EXPECT_EQ(used.name, "Room 3");
    EXPECT_EQ(used.host, "10.0.0.3");
    EXPECT_EQ(used.port, 6000);
    EXPECT_EQ(used.fingerprint, listed.fingerprint);
    EXPECT_EQ(used.tls_port, 50000);
    EXPECT_EQ(script_->Session(0)->display_index, 2u);

    controller().StartCastingTo("10.0.0.8", 6000, 0, {});
    EXPECT_EQ(script_->Session(1)->target.name, "Manual receiver");
    EXPECT_TRUE(script_->Session(1)->target.fingerprint.empty());
    for (auto [host, port] : {std::pair{"", 48210}, std::pair{"10.0.0.3", 0}}) {
        try {
            controller().StartCastingTo(host, static_cast<std::uint16_t>(port), 0, {});
            FAIL() << "started";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "manual target requires host and port");
        }
    }
}

TEST_F(CastStatusTest, AReceiverWithoutACastingPortGets48210InTheList) {
    LinkTarget no_port = Receiver("Room 3", "10.0.0.3", 0);
    CastTo(no_port);
    EXPECT_EQ(script_->Session(0)->target.port, 48210);
    // The default shows in the published list as well as in the session's target, so both name the
    // same port.
    EXPECT_EQ(controller().GetStatus().receivers[0].port, 48210);
}

TEST_F(CastStatusTest, StopCastingWithNothingToStopSaysNothing) {
    controller().StopCasting();
    // With no cast to end, a stop must not announce "Casting stopped" or replace the text already
    // shown.
    EXPECT_EQ(Notifications(), 0);
    EXPECT_EQ(controller().GetStatus().text, "Ready to scan");
    CastTo(Receiver("Room 3", "10.0.0.3", 48210));
    controller().StopCasting();
    EXPECT_EQ(controller().GetStatus().kind, StatusKind::kReady);
    EXPECT_EQ(controller().GetStatus().text, "Casting stopped");
    EXPECT_EQ(script_->Session(0)->stop_calls, 1);
}

TEST_F(CastStatusTest, StopDuringAStartEndsItAndTheStartWritesNothing) {
    script_->next_scripts = {StartScript::kBlocksUntilStopped};
    script_->receivers = {Receiver("Room 3", "10.0.0.3", 48210)};
    controller().DiscoverReceivers({});
    // StartCasting does not return while the scripted start blocks, so it runs on a second thread
    // and leaves this one free to stop it.
    auto start = std::async(std::launch::async, [&] { controller().StartCasting(0, 0, {}); });
    // Both waits are needed. The first makes sure Session(0) exists, the second that its start has
    // been entered; without it the stop could land earlier, which is the case of the next test.
    script_->WaitForSessions(1);
    script_->Session(0)->WaitUntilStartEntered();
    controller().StopCasting();
    // Waits until the start has returned, and would rethrow an exception from it. Only then is it
    // certain that no further text follows.
    start.get();
    EXPECT_EQ(controller().GetStatus().text, "Casting stopped");
    EXPECT_EQ(Texts().back(), "Casting stopped");
}

// The stop lands after Connecting is shown but before the start has a session
// to hand over: the start ends quietly and the status must not stay at
// Connecting, which the UI would take for a start still under way.
TEST_F(CastStatusTest, StopBeforeTheStartHasItsSessionEndsAtCastingStopped) {
    // The hook runs while the backend creates the session, which places the stop at that point
    // without relying on timing. It re-enters the controller from within StartCastingTo, so a
    // plain mutex held across the creation and also taken by StopCasting would deadlock here.
    script_->while_creating_session = [this] { controller().StopCasting(); };
    controller().StartCastingTo("10.0.0.4", 5000, 0, {});
    const SenderStatus status = controller().GetStatus();
    EXPECT_EQ(status.kind, StatusKind::kReady);
    EXPECT_EQ(status.text, "Casting stopped");
    EXPECT_EQ(Texts(), (Lines{"Connecting to 10.0.0.4...", "Casting stopped"}));
    ASSERT_EQ(script_->SessionCount(), 1u);
    EXPECT_EQ(script_->Session(0)->stop_calls, 1);
    // The session arrived after the stop, so it is stopped once and its start is never entered.
    EXPECT_FALSE(script_->Session(0)->start_entered);
}

TEST_F(CastStatusTest, ALateEndOfAReplacedSessionLeavesTheNewCastAlone) {
    CastTo(Receiver("Room 3", "10.0.0.3", 48210));
    controller().StartCastingTo("10.0.0.4", 5000, 0, {});
    // This end comes from the first session while the second is running. The controller has to
    // tell them apart, or the new cast would be shown as disconnected or a third session opened.
    script_->Session(0)->End("socket reset");
    EXPECT_EQ(controller().GetStatus().kind, StatusKind::kCasting);
    EXPECT_EQ(script_->SessionCount(), 2u);
}

}  // namespace
}  // namespace nimbrel::test
