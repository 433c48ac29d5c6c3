// The fault injections the sender's tests rely on: each option makes the real
// receiver misbehave in exactly one way.
#include <gtest/gtest.h>

#include <chrono>

#include "protocol/session_messages.h"
#include "receiver_process.h"
#include "test_link.h"

namespace nimbrel::receiver::testing {
namespace {

using protocol::MessageType;
using Clock = std::chrono::steady_clock;

// What the peer must observe. The test switches on this value, so a new enumerator needs a branch
// there: a value without one would match no case and pass unchecked.
enum class Expect {
    kErrorForHello,     // HELLO answered with ERROR
    kStartAckForHello,  // HELLO answered with START_ACK
    kStopWhileCasting,  // STOP arrives after START_ACK
    kErrorWhileCasting,
    kConnectionDropped,  // the connection closes without STOP or ERROR
    kSilence,            // nothing arrives any more, the connection stays open
    kDelayedAck,         // HELLO_ACK arrives no sooner than the delay
};

struct FaultCase {
    const char* name;
    const char* address;
    std::vector<std::string> args;
    Expect expect;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failures instead of the struct's raw bytes.
void PrintTo(const FaultCase& fault, std::ostream* out) {
    *out << fault.name;
}

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

// Sends HELLO and does not wait, so the caller reads the first answer itself. The cases that fault
// at or before HELLO_ACK need this.
void SendHello(TestLink& link) {
    link.Send(MessageType::kHello,
              protocol::BuildHello(protocol::kCastCapabilities, 4, "windows7-pc", "pc"));
}

TEST_P(FaultTest, ReceiverMisbehavesAsAsked) {
    const FaultCase& fault = GetParam();
    std::vector<std::string> args = fault.args;
    // Five PINGs a second give a casting session regular traffic, so a second without frames means
    // something in the silence case.
    args.insert(args.end(), {"--ping-interval", "0.2"});
    ReceiverProcess receiver(fault.address, args);
    TestLink link = TestLink::Plain(receiver.address(), kTestCastPort);
    switch (fault.expect) {
        case Expect::kErrorForHello:
        case Expect::kStartAckForHello: {
            SendHello(link);
            auto answer = link.Next();
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->header.type, fault.expect == Expect::kErrorForHello
                                               ? MessageType::kError
                                               : MessageType::kStartAck);
            break;
        }
        case Expect::kStopWhileCasting:
        case Expect::kErrorWhileCasting: {
            link.Handshake(1);
            const auto type = fault.expect == Expect::kStopWhileCasting ? MessageType::kStop
                                                                        : MessageType::kError;
            EXPECT_TRUE(link.NextOf(type, 3000));
            break;
        }
        case Expect::kConnectionDropped: {
            link.Handshake(1);
            while (link.Next(3000)) {
                ASSERT_NE(link.NextOf(MessageType::kStop, 0).has_value(), true);
            }
            // Next also comes back empty when three seconds pass without a frame, so the loop's
            // end alone does not prove that the connection was dropped.
            EXPECT_TRUE(link.closed());
            break;
        }
        case Expect::kSilence: {
            link.Handshake(1);
            // The fault must be in force before the draining starts; otherwise a frame sent before
            // it could be taken for a broken silence.
            ASSERT_TRUE(receiver.WaitForEvent("fault", "silent"));
            while (link.Next(100)) {
                // frames already on their way before the fault
            }
            // One second spans about five ping intervals of 0.2 s, so a receiver that still pinged
            // would be caught here.
            EXPECT_FALSE(link.Next(1000)) << "the silent receiver still sends";
            EXPECT_FALSE(link.closed());
            break;
        }
        case Expect::kDelayedAck: {
            // Taken before the HELLO leaves, so the measured time covers the whole delay and the
            // check cannot fail through a late start.
            const auto sent = Clock::now();
            SendHello(link);
            auto answer = link.Next(3000);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->header.type, MessageType::kHelloAck);
            // Just the lower bound is checked: a slow machine may stretch the 0.5 s delay, up to
            // the three seconds Next waits.
            EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(500));
            break;
        }
    }
}

// Each case has its own loopback address because the ports are fixed: receivers of cases run in
// parallel would otherwise compete for them. The lambda makes the name part of the test's name, so
// names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(
        FaultCase{"HelloError", "127.0.0.60", {"--hello-reply", "error"}, Expect::kErrorForHello},
        FaultCase{"HelloStartAck",
                  "127.0.0.61",
                  {"--hello-reply", "start-ack"},
                  Expect::kStartAckForHello},
        FaultCase{"StopAfter", "127.0.0.62", {"--stop-after", "0.3"}, Expect::kStopWhileCasting},
        FaultCase{"ErrorAfter", "127.0.0.63", {"--error-after", "0.3"}, Expect::kErrorWhileCasting},
        FaultCase{"DropAfter", "127.0.0.64", {"--drop-after", "0.3"}, Expect::kConnectionDropped},
        FaultCase{"SilentAfter", "127.0.0.65", {"--silent-after", "0.3"}, Expect::kSilence},
        FaultCase{"ReplyDelay", "127.0.0.66", {"--reply-delay", "0.5"}, Expect::kDelayedAck}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

}  // namespace
}  // namespace nimbrel::receiver::testing
