/*
 * Runs ConnectTcp and ConnectToAddresses against loopback ports that accept, refuse or stay
 * silent, and compares the exact error texts. SilentPort and RefusingPort supply the two kinds of
 * failed connect, and ErrorText turns an exception into a string to compare. The kernel picks the
 * ports, so RefusingPort is called after the other sockets are bound; otherwise one of them could
 * be given the number it has just freed.
 */
#include "net/connect_tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/tcp_listener.h"

namespace nimbrel {
namespace {

// Returns "no error" when the action does not throw, so a missing failure shows up as a text
// mismatch.
std::string ErrorText(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// Port 0 asks the kernel for a free port when the address is bound.
sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port that answers no connect: its backlog of one is taken by a connection
// nobody accepts, so the kernel drops further SYNs and a connect hangs until
// its time-out, like a host that never answers.
class SilentPort {
  public:
    SilentPort() : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address = LoopbackAddress(0);
        socklen_t length = sizeof(address);
        // With a backlog of 0 Linux still queues one connection, the place filler_ takes below.
        // getsockname then overwrites address with the port chosen for 0.
        if (::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_.Get(), 0) != 0 ||
            getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("silent port set-up failed");
        }
        port_ = ntohs(address.sin_port);
        filler_ = ConnectTcp("127.0.0.1", port_, 1000);
    }
    std::uint16_t Port() const { return port_; }

  private:
    UniqueFd listener_;
    UniqueFd filler_;
    std::uint16_t port_ = 0;
};

// A loopback port with no listener behind it.
std::uint16_t RefusingPort() {
    TcpListener listener("127.0.0.1", 0);
    return listener.Port();  // closed again when listener goes
}

TEST(ConnectTcpTest, RefusesAnInvalidTargetBeforeAnyNetworkActivity) {
    struct Case {
        std::string host;
        std::uint16_t port;
    };
    for (const Case& test_case : {Case{"", 48210}, Case{"127.0.0.1", 0}, Case{"", 0}}) {
        // The cases break the host, the port or both. Another exception type is not caught here
        // and fails the test through gtest.
        try {
            ConnectTcp(test_case.host, test_case.port, 100);
            ADD_FAILURE() << "connected to '" << test_case.host << "':" << test_case.port;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "transport target is invalid");
        }
    }
}

TEST(ConnectTcpTest, ReportsAHostThatDoesNotResolve) {
    // A label longer than 63 bytes fails inside the resolver, without a DNS query.
    const std::string host = std::string(70, 'q') + ".example";
    EXPECT_EQ(ErrorText([&] { ConnectTcp(host, 48210, 100); }),
              "receiver address resolution failed");
}

TEST(ConnectTcpTest, ReportsTheErrnoOfAFailedConnect) {
    // A closed loopback port is answered with a reset at once, giving ECONNREFUSED. The silent one
    // gives no answer, so the 200 ms limit ends the attempt, long before the kernel would stop
    // resending its SYN.
    SilentPort silent;
    const std::uint16_t refusing = RefusingPort();
    EXPECT_EQ(ErrorText([&] { ConnectTcp("127.0.0.1", refusing, 1000); }),
              "TCP connect failed, error=" + std::to_string(ECONNREFUSED));
    EXPECT_EQ(ErrorText([&] { ConnectTcp("127.0.0.1", silent.Port(), 200); }),
              "TCP connect failed, error=" + std::to_string(ETIMEDOUT));
}

TEST(ConnectTcpTest, ReturnsABlockingSocketWithoutNagle) {
    TcpListener listener("127.0.0.1", 0);
    // The kernel completes the connection from the listen queue, so no Accept is needed.
    UniqueFd fd = ConnectTcp("localhost", listener.Port(), 1000);
    // Starts at 0, so that a 1 can only come from the socket.
    int no_delay = 0;
    socklen_t length = sizeof(no_delay);
    ASSERT_EQ(getsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &no_delay, &length), 0);
    EXPECT_EQ(no_delay, 1);
    EXPECT_EQ(fcntl(fd.Get(), F_GETFL) & O_NONBLOCK, 0);
}

// A resolver answer of several addresses is tried in order, each with the full
// time-out; the error of the last one is reported when none connects.
TEST(ConnectTcpTest, TriesEveryAddressInOrder) {
    enum class Peer { kSilent, kRefusing, kListening };
    struct Case {
        std::vector<Peer> peers;
        std::string expected;
    };
    const std::string timed_out = "TCP connect failed, error=" + std::to_string(ETIMEDOUT);
    const std::string refused = "TCP connect failed, error=" + std::to_string(ECONNREFUSED);
    // Peer order decides the error: refusing then silent reports ETIMEDOUT, the reverse
    // ECONNREFUSED. An empty list makes no attempt, so there is no errno to report and the text
    // ends in 0.
    const Case cases[] = {
        {{Peer::kSilent, Peer::kListening}, "connected"},
        {{Peer::kRefusing, Peer::kListening}, "connected"},
        {{Peer::kRefusing, Peer::kSilent}, timed_out},
        {{Peer::kSilent, Peer::kRefusing}, refused},
        {{}, "TCP connect failed, error=0"},
    };
    SilentPort silent;
    TcpListener listening("127.0.0.1", 0);
    const std::uint16_t refusing = RefusingPort();
    for (const Case& test_case : cases) {
        std::vector<sockaddr_in> addresses;
        for (Peer peer : test_case.peers) {
            addresses.push_back(LoopbackAddress(peer == Peer::kSilent     ? silent.Port()
                                                : peer == Peer::kRefusing ? refusing
                                                                          : listening.Port()));
        }
        // addresses is complete before list points into it, since a later push_back could move its
        // elements. list has its final size too, which keeps the ai_next pointers valid.
        std::vector<addrinfo> list(addresses.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            list[i].ai_family = AF_INET;
            list[i].ai_socktype = SOCK_STREAM;
            list[i].ai_protocol = IPPROTO_TCP;
            list[i].ai_addr = reinterpret_cast<sockaddr*>(&addresses[i]);
            list[i].ai_addrlen = sizeof(sockaddr_in);
            list[i].ai_next = i + 1 < list.size() ? &list[i + 1] : nullptr;
        }
        std::string outcome = "connected";
        try {
            UniqueFd fd = ConnectToAddresses(list.empty() ? nullptr : list.data(), 200);
            // Accept shows that the connection reached this listener, and takes it off the queue
            // before the next case.
            UniqueFd accepted = listening.Accept(1000);
            EXPECT_TRUE(accepted.IsValid());
        } catch (const std::exception& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, test_case.expected)
            << "case with " << test_case.peers.size() << " addresses";
    }
}

}  // namespace
}  // namespace nimbrel
