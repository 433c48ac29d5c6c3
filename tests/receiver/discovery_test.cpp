// DISCOVER datagrams are answered with an ANNOUNCE of the receiver.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "protocol/discovery_message.h"
#include "receiver_process.h"

namespace nimbrel::receiver::testing {
namespace {

// Sends one DISCOVER from a fresh UDP socket and returns the decoded reply, or nullopt when none
// arrives within three seconds. The socket is not bound, so the kernel picks its port at sendto
// and the answer has to go back to the datagram's source address.
std::optional<protocol::DiscoveryMessage> Discover(const std::string& address) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(kTestDiscoveryPort);
    inet_pton(AF_INET, address.c_str(), &target.sin_addr);
    const auto datagram = protocol::EncodeDiscovery(protocol::MakeDiscover(0x0102030405060708ull));
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&target),
           sizeof target);
    // The wait is bounded because UDP promises no delivery: without poll, a receiver that stays
    // quiet would block recv and hang the test.
    pollfd ready{fd, POLLIN, 0};
    std::optional<protocol::DiscoveryMessage> answer;
    if (poll(&ready, 1, 3000) == 1) {
        std::uint8_t buffer[512];
        const ssize_t size = recv(fd, buffer, sizeof buffer, 0);
        if (size > 0) {
            answer = protocol::DecodeDiscovery(std::span(buffer, static_cast<std::size_t>(size)));
        }
    }
    close(fd);
    return answer;
}

TEST(DiscoveryTest, AnnouncesNamePortAndFingerprint) {
    ReceiverProcess receiver("127.0.0.78", {"--name", "Meeting Room"});
    const auto announce = Discover(receiver.address());
    ASSERT_TRUE(announce);
    EXPECT_EQ(announce->kind, protocol::DiscoveryKind::kAnnounce);
    // The nonce that Discover sent has to come back unchanged, which ties the reply to this
    // request.
    EXPECT_EQ(announce->nonce, 0x0102030405060708ull);
    EXPECT_EQ(announce->device_name, "Meeting Room");
    EXPECT_EQ(announce->port, kTestCastPort);
    EXPECT_EQ(announce->fingerprint, receiver.fingerprint());
}

TEST(DiscoveryTest, FingerprintCanBeLeftOut) {
    ReceiverProcess receiver("127.0.0.79", {"--no-advertise-fingerprint"});
    const auto announce = Discover(receiver.address());
    ASSERT_TRUE(announce);
    // The announce still has to arrive and decode; the fingerprint is then blank rather than the
    // reply missing.
    EXPECT_EQ(announce->fingerprint, "");
}

}  // namespace
}  // namespace nimbrel::receiver::testing
