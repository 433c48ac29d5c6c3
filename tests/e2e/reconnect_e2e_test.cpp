// A receiver that dies and comes back within seconds: the cast reconnects on
// its own and says so.
#include <signal.h>

#include <gtest/gtest.h>

#include "e2e_fixture.h"

namespace nimbrel::e2e {
namespace {

TEST_F(EndToEndTest, CastComesBackWhenTheReceiverRestarts) {
    const std::string host = "127.0.11.3";
    auto first = StartReceiver(host);
    CastProcess cast({"cast", host, "--no-audio"});
    ASSERT_TRUE(cast.WaitForLine("status Casting: Casting to", kLongWait)) << cast.Output();

    first->Kill();  // no STOP: the connection just breaks
    ASSERT_TRUE(cast.WaitForLine("status Casting: Connection lost; reconnecting", kLongWait))
        << cast.Output();
    // Back with the same identity, so the pin still holds.
    auto second = StartReceiver(host, {"--state-dir", first->state_dir()});
    const auto reconnected =
        cast.WaitForLine("status Casting: Casting to Manual receiver (reconnected, ", kLongWait);
    ASSERT_TRUE(reconnected) << cast.Output();
    EXPECT_NE(reconnected->find("TLS, certificate pinned"), std::string::npos) << *reconnected;
    EXPECT_TRUE(cast.WaitForLine("Connection lost; reconnecting (attempt 1)...", kLongWait));
    EXPECT_TRUE(second->WaitForEvent("start", "cast", kLongWait));

    cast.Signal(SIGINT);
    EXPECT_EQ(cast.Wait(kLongWait), 0) << cast.Output();
    EXPECT_TRUE(cast.WaitForLine("status Ready: Casting stopped", std::chrono::milliseconds(0)));
    EXPECT_TRUE(second->WaitForEvent("frame", "\"name\":\"STOP ", kLongWait))
        << ::testing::PrintToString(second->Events()) << cast.Output();
}

}  // namespace
}  // namespace nimbrel::e2e
