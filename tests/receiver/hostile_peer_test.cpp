// Peers that would take the receiver down for everyone else: too many
// connections, silent or dripping ones, a process out of descriptors, a flood
// of broken frames. The receiver refuses or ends what is too
// much and goes on serving the rest.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/monotonic_clock.h"
#include "protocol/session_messages.h"
#include "receiver_process.h"
#include "test_link.h"

namespace nimbrel::receiver::testing {
namespace {

using protocol::MessageType;
using Clock = std::chrono::steady_clock;

void SendHello(TestLink& link) {
    link.Send(MessageType::kHello,
              protocol::BuildHello(protocol::kCastCapabilities, 4, "windows7-pc", "pc"));
}

// True when the receiver closed the link without answering it.
bool ClosedUnanswered(TestLink& link) {
    return !link.Next(5000) && link.closed();
}

TEST(HostilePeerTest, SessionsPerPortAndPerAddressAreCapped) {
    ReceiverProcess receiver("127.0.20.2", {"--max-sessions", "3", "--max-sessions-per-peer", "2"});
    const std::string& host = receiver.address();
    std::vector<TestLink> held;
    held.push_back(TestLink::PlainFrom("127.0.20.102", host, kTestCastPort));
    held.push_back(TestLink::PlainFrom("127.0.20.102", host, kTestCastPort));
    for (TestLink& link : held) {
        link.Handshake(1);
    }
    // A third session from the same address is one too many...
    TestLink same_peer = TestLink::PlainFrom("127.0.20.102", host, kTestCastPort);
    SendHello(same_peer);
    EXPECT_TRUE(ClosedUnanswered(same_peer));
    EXPECT_TRUE(receiver.WaitForEvent("refused", "too many sessions from this address"));
    // ... while another address gets the port's last place ...
    held.push_back(TestLink::PlainFrom("127.0.20.103", host, kTestCastPort));
    held.back().Handshake(1);
    // ... and after that the port is full for everyone.
    TestLink port_full = TestLink::PlainFrom("127.0.20.104", host, kTestCastPort);
    SendHello(port_full);
    EXPECT_TRUE(ClosedUnanswered(port_full));
    EXPECT_TRUE(receiver.WaitForEvent("refused", "too many sessions on this port"));

    // A session that ends gives its place back.
    held.front().Send(MessageType::kStop);
    held.front().Close();
    ASSERT_TRUE(receiver.WaitForEvent("closed", "\"conn\":1,"));
    TestLink after = TestLink::PlainFrom("127.0.20.104", host, kTestCastPort);
    after.Handshake(1);
    EXPECT_FALSE(after.closed());
}

// Connections that never finish their handshake, from as many addresses as a
// port has places, must not keep a real sender out until their deadline: the
// one that has waited longest makes room at once, from inside the TLS
// handshake too. Sessions past HELLO keep their places, and an address at its
// own cap makes room for nobody.
TEST(HostilePeerTest, AFullPortMakesRoomByDroppingTheLongestWaitingHandshake) {
    ReceiverProcess receiver("127.0.24.1", {"--max-sessions", "4", "--max-sessions-per-peer", "2",
                                            "--handshake-timeout", "60"});
    const std::string& host = receiver.address();
    struct Port {
        std::uint16_t number;
        int first_source;  // the test's peers are 127.0.24.<first_source + n>
    };
    for (const Port port : {Port{kTestCastPort, 10}, Port{kTestTlsCastPort, 20}}) {
        SCOPED_TRACE(port.number);
        const auto source = [&](int n) {
            return "127.0.24." + std::to_string(port.first_source + n);
        };
        const auto sender = [&](int n) {
            return port.number == kTestTlsCastPort
                       ? TestLink::TlsFrom(source(n), host, port.number, receiver.fingerprint())
                       : TestLink::PlainFrom(source(n), host, port.number);
        };
        TestLink established = sender(0);
        established.Handshake(1);
        // On the TLS port these stall in the TLS handshake, on the other before HELLO.
        std::vector<TestLink> mute;
        for (const int n : {1, 1, 2}) {
            mute.push_back(TestLink::PlainFrom(source(n), host, port.number));
        }
        TestLink one_too_many = TestLink::PlainFrom(source(1), host, port.number);
        EXPECT_TRUE(ClosedUnanswered(one_too_many));
        EXPECT_FALSE(mute.front().Next(100) || mute.front().closed());

        TestLink newcomer = sender(3);
        newcomer.Handshake(1);
        EXPECT_FALSE(newcomer.closed());
        EXPECT_TRUE(ClosedUnanswered(mute.front()));
        established.Send(MessageType::kPing, {}, 0, 0, MonotonicMicros());
        EXPECT_TRUE(established.NextOf(MessageType::kPong));
    }
    EXPECT_TRUE(receiver.WaitForEvent("closed", "dropped before HELLO"));
}

TEST(HostilePeerTest, SilentAndDrippingPeersAreEndedOnTime) {
    ReceiverProcess receiver("127.0.20.3", {"--handshake-timeout", "1", "--inbound-timeout", "1"});
    // Silent before HELLO.
    TestLink mute = TestLink::Plain(receiver.address(), kTestCastPort);
    // Silent after HELLO: the receiver's own PINGs do not keep the session.
    TestLink quiet = TestLink::Plain(receiver.address(), kTestCastPort);
    quiet.Handshake(1);
    // A ClientHello dripped a byte at a time keeps the handshake busy but must
    // not extend it: the connection ends on the deadline although bytes flow.
    TestLink dripping = TestLink::PlainFrom("127.0.20.105", receiver.address(), kTestTlsCastPort);
    // A record header for 16 KiB of handshake, then its body byte by byte.
    std::vector<std::uint8_t> drip = {0x16, 0x03, 0x01, 0x40, 0x00};
    drip.resize(64, 0x00);
    const auto started = Clock::now();
    bool dripping_closed = false;
    for (std::size_t i = 0; i < drip.size() && !dripping_closed; ++i) {
        try {
            dripping.SendRaw(std::span(drip).subspan(i, 1));
        } catch (const std::exception&) {
            dripping_closed = true;  // reset by the receiver
            break;
        }
        dripping_closed = !dripping.Next(200) && dripping.closed();
    }
    EXPECT_TRUE(dripping_closed) << "a dripped handshake was held for "
                                 << std::chrono::duration<double>(Clock::now() - started).count()
                                 << " s";
    EXPECT_TRUE(receiver.WaitForEvent("closed", "TLS handshake timed out"));

    EXPECT_TRUE(ClosedUnanswered(mute));
    EXPECT_TRUE(receiver.WaitForEvent("closed", "no HELLO in time"));
    while (quiet.Next(5000)) {
        // the receiver's PINGs until it gives up
    }
    EXPECT_TRUE(quiet.closed());
    EXPECT_TRUE(receiver.WaitForEvent("closed", "nothing received from the sender in time"));
}

// Out of descriptors, accept fails; the listener must keep trying and serve
// the waiting connections once descriptors are free again.
TEST(HostilePeerTest, AcceptFailuresDoNotEndTheListener) {
#ifdef QUILLORA_SANITIZED
    GTEST_SKIP() << "UBSan's vptr check needs a pipe of its own, so a receiver out of "
                    "descriptors reports every checked object as having an invalid vptr";
#endif
    ReceiverProcess receiver("127.0.20.4", {});
    rlimit original{};
    ASSERT_EQ(prlimit(receiver.pid(), RLIMIT_NOFILE, nullptr, &original), 0);
    std::set<int> open_fds;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(receiver.pid()) + "/fd")) {
        open_fds.insert(std::stoi(entry.path().filename().string()));
    }
    // Room for two more descriptors: the limit sits right above the second
    // free number.
    int limit = 0;
    for (int free_numbers = 0; free_numbers < 2; ++limit) {
        free_numbers += open_fds.contains(limit) ? 0 : 1;
    }
    rlimit tight = original;
    tight.rlim_cur = static_cast<rlim_t>(limit);
    ASSERT_EQ(prlimit(receiver.pid(), RLIMIT_NOFILE, &tight, nullptr), 0);
    std::vector<TestLink> links;
    while (links.size() < 5 && receiver.EventsNamed("accept_failed").empty()) {
        links.push_back(TestLink::Plain(receiver.address(), kTestCastPort));
        receiver.WaitForEvent("accept_failed", "", std::chrono::milliseconds(300));
    }
    EXPECT_TRUE(receiver.WaitForEvent("accept_failed"));
    ASSERT_EQ(prlimit(receiver.pid(), RLIMIT_NOFILE, &original, nullptr), 0);
    // The connection that waited in the backlog is served, and so is a new one.
    links.back().Handshake(1);
    TestLink fresh = TestLink::Plain(receiver.address(), kTestCastPort);
    fresh.Handshake(1);
    EXPECT_FALSE(fresh.closed());
}

TEST(HostilePeerTest, AFloodOfViolationsIsRateLimited) {
    ReceiverProcess receiver("127.0.20.6", {});
    TestLink link = TestLink::Plain(receiver.address(), kTestCastPort);
    link.Handshake(1);
    const auto started = Clock::now();
    constexpr int kBrokenFrames = 2000;
    const std::uint8_t junk = 0;
    for (int i = 0; i < kBrokenFrames; ++i) {
        link.Send(MessageType::kKeyframeRequest, std::span(&junk, 1), 0, 0, MonotonicMicros());
    }
    link.Send(MessageType::kStop, {}, 0, 0, MonotonicMicros());
    ASSERT_TRUE(receiver.WaitForEvent("closed", "sender sent STOP", std::chrono::seconds(20)));
    const double elapsed_s = std::chrono::duration<double>(Clock::now() - started).count();
    std::size_t written = 0;
    for (const std::string& line : receiver.EventsNamed("violation")) {
        written += line.find("KEYFRAME_REQUEST carries a payload") != std::string::npos ? 1 : 0;
    }
    std::uint64_t suppressed = 0;
    for (const std::string& line : receiver.EventsNamed("violations_suppressed")) {
        suppressed += std::stoull(JsonField(line, "count"));
    }
    // A burst of 100, then 10 a second; nothing is lost from the count.
    EXPECT_LE(written, 100 + static_cast<std::size_t>(10 * (elapsed_s + 1)));
    EXPECT_GE(written + suppressed, static_cast<std::size_t>(kBrokenFrames));
}

}  // namespace
}  // namespace nimbrel::receiver::testing
