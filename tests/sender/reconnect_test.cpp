// Reconnection after a connection loss: attempts, success, giving up, and
// StopCasting during the wait between attempts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "controller_fixture.h"

namespace nimbrel::test {
namespace {

using namespace std::chrono_literals;

class ReconnectTest : public ControllerFixture {
  protected:
    ReconnectTest() : ControllerFixture({1500ms, 100ms}) {}

    // Suited to a text that stays up: one replaced before the waiter looks would be missed.
    bool WaitForText(const std::string& text) {
        return WaitForStatus([&](const SenderStatus& status) { return status.text == text; });
    }
    // The attempt numbers of the status lines, in order.
    std::vector<int> Attempts() {
        std::vector<int> numbers;
        // Ending the prefix in "(attempt " leaves out the line that has no number. std::stoi stops
        // at the bracket, so "3)..." gives 3.
        const std::string prefix = "Connection lost; reconnecting (attempt ";
        for (const std::string& text : Texts()) {
            if (text.rfind(prefix, 0) == 0) {
                numbers.push_back(std::stoi(text.substr(prefix.size())));
            }
        }
        return numbers;
    }
};

TEST_F(ReconnectTest, ComesBackWithinTheWindowWithRisingAttemptNumbers) {
    script_->description = "TLS";
    CastTo(Receiver("Room 3", "10.0.0.3", 48210));
    // Queued after CastTo, so the first cast does not use one up: sessions 1, 2 and 3 take these
    // outcomes.
    script_->next_scripts = {StartScript::kFails, StartScript::kFails, StartScript::kSucceeds};
    script_->Session(0)->End("no data for 10 s");

    ASSERT_TRUE(WaitForText("Casting to Room 3 (reconnected, TLS)"));
    const SenderStatus status = controller().GetStatus();
    EXPECT_EQ(status.kind, StatusKind::kCasting);
    EXPECT_FALSE(status.reconnecting);
    EXPECT_EQ(Attempts(), (std::vector<int>{1, 2, 3}));
    // "Connection lost; reconnecting..." comes first, but the reconnection thread may
    // already have replaced it with the first attempt's line when a reader looks.
    const auto texts = Texts();
    const auto lost = std::find_if(texts.begin(), texts.end(), [](const std::string& text) {
        return text.rfind("Connection lost; reconnecting", 0) == 0;
    });
    ASSERT_NE(lost, texts.end());
    EXPECT_TRUE(*lost == "Connection lost; reconnecting..." ||
                *lost == "Connection lost; reconnecting (attempt 1)...")
        << *lost;
    // The first cast plus three attempts.
    ASSERT_EQ(script_->SessionCount(), 4u);
    EXPECT_EQ(script_->Session(0)->stop_calls, 1);  // the ended session was discarded
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(script_->Session(i)->target, script_->Session(0)->target);
        EXPECT_EQ(script_->Session(i)->options, script_->Session(0)->options);
    }

    // The reconnected cast is the current one: losing it reconnects again,
    // and stopping it stops the new session.
    script_->Session(3)->End("socket reset");
    // This text was already showing before the loss, so the wait relies on End having changed the
    // status by the time it returns.
    ASSERT_TRUE(WaitForText("Casting to Room 3 (reconnected, TLS)"));
    EXPECT_EQ(script_->SessionCount(), 5u);
    controller().StopCasting();
    EXPECT_EQ(script_->Session(4)->stop_calls, 1);
    EXPECT_EQ(controller().GetStatus().text, "Casting stopped");
}

TEST_F(ReconnectTest, GivesUpWhenTheWindowIsUsedUp) {
    CastTo(Receiver("Room 3", "10.0.0.3", 48210));
    // No outcomes are queued in next_scripts, so this one applies to each attempt until the window
    // closes.
    script_->then = StartScript::kFails;
    script_->Session(0)->End("socket reset");

    // The number in the text does not follow the window, which is 1.5 s here.
    ASSERT_TRUE(WaitForText("Connection lost; could not reconnect within 30 seconds"));
    const SenderStatus status = controller().GetStatus();
    EXPECT_EQ(status.kind, StatusKind::kError);
    EXPECT_FALSE(status.reconnecting);
    const std::vector<int> attempts = Attempts();
    // At least two attempts show that a failed one leads to another; 1500 ms divided by 100 ms
    // gives the ceiling of 15 below.
    ASSERT_GE(attempts.size(), 2u);
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        EXPECT_EQ(attempts[i], static_cast<int>(i) + 1);
    }
    // Attempts are 100 ms apart in a 1.5 s window.
    EXPECT_LE(attempts.size(), 15u);
    // The target is gone: a late end of the last attempt starts nothing.
    const std::size_t sessions = script_->SessionCount();
    script_->Session(sessions - 1)->End("socket reset");
    EXPECT_FALSE(controller().GetStatus().reconnecting);
    EXPECT_EQ(script_->SessionCount(), sessions);
    // The sessions from 1 on are the failed attempts. Each has to be stopped once, and the late
    // end above must not stop the last one again.
    for (std::size_t i = 1; i < sessions; ++i) {
        EXPECT_EQ(script_->Session(i)->stop_calls, 1);
    }
}

class SlowRetryTest : public ControllerFixture {
  protected:
    // The 30 s pause keeps the thread waiting after attempt 1, and the 60 s window is long enough
    // that the episode does not end by itself meanwhile.
    SlowRetryTest() : ControllerFixture({60s, 30s}) {}
};

TEST_F(SlowRetryTest, StopCastingDuringTheWaitEndsTheEpisodeAtOnce) {
    CastTo(Receiver("Room 3", "10.0.0.3", 48210));
    script_->next_scripts = {StartScript::kFails};
    script_->Session(0)->End("socket reset");
    // Session 0 is the lost cast and session 1 the failed first attempt.
    script_->WaitForSessions(2);
    ASSERT_TRUE(WaitForStatus([](const SenderStatus& status) {
        return status.text == "Connection lost; reconnecting (attempt 1)...";
    }));

    const auto stopped_at = std::chrono::steady_clock::now();
    controller().StopCasting();
    EXPECT_EQ(controller().GetStatus().kind, StatusKind::kReady);
    EXPECT_EQ(controller().GetStatus().text, "Casting stopped");
    EXPECT_FALSE(controller().GetStatus().reconnecting);
    // The destructor joins the reconnection thread, which must not sit out
    // the 30 s wait.
    DestroyController();
    // 10 s is well short of the 30 s pause, so this fails if the join had to wait it out.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 10s);
    EXPECT_EQ(script_->SessionCount(), 2u);
    EXPECT_EQ(g_live_sessions.load(), 0);
}

TEST_F(SlowRetryTest, AStartDuringTheWaitReplacesTheEpisode) {
    CastTo(Receiver("Room 3", "10.0.0.3", 48210));
    script_->next_scripts = {StartScript::kFails};
    script_->Session(0)->End("socket reset");
    script_->WaitForSessions(2);
    // The one queued failure is already spent, so this start succeeds.
    controller().StartCastingTo("10.0.0.4", 48210, 0, {});
    EXPECT_EQ(controller().GetStatus().text,
              "Casting to Manual receiver (TLS, certificate pinned)");
    DestroyController();
    // The lost cast, the failed attempt and the new cast. The reconnection thread is joined by
    // now, so the count is final.
    EXPECT_EQ(script_->SessionCount(), 3u);
}

TEST_F(ReconnectTest, AConnectionLossBeforeTheCastRanIsNotRetried) {
    script_->next_scripts = {StartScript::kBlocksUntilStopped};
    script_->receivers = {Receiver("Room 3", "10.0.0.3", 48210)};
    controller().DiscoverReceivers({});
    // StartCasting blocks under this script until it is stopped, so it needs its own thread.
    // Nothing before join may return early: destroying a joinable std::thread ends the program.
    std::thread start([&] { controller().StartCasting(0, 0, {}); });
    script_->WaitForSessions(1);
    // Makes sure the loss arrives while the start is still running, not before it.
    script_->Session(0)->WaitUntilStartEntered();
    script_->Session(0)->End("socket reset");
    EXPECT_EQ(controller().GetStatus().text, "Receiver disconnected: socket reset");
    // Releases the blocked start; without it join would not return.
    controller().StopCasting();
    start.join();
    EXPECT_EQ(script_->SessionCount(), 1u);
}

}  // namespace
}  // namespace nimbrel::test
