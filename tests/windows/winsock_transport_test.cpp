// The Winsock TCP transport against a listening socket of the test's own on
// the loopback: connect errors, a round trip, the receive time-out, the peer's
// close, and Close from another thread while a Receive is blocked.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "error_of.h"
#include "platform/windows/win_connect_tcp.h"
#include "platform/windows/win_plain_transport.h"
#include "platform/windows/winsock.h"

namespace nimbrel {
namespace {

// A listening socket on 127.0.0.1 with a port of the system's choosing.
class Listener {
  public:
    Listener() : socket_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(socket_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(socket_.Get(), 4) != 0) {
            throw std::runtime_error("listen failed");
        }
        int length = sizeof(address);
        ::getsockname(socket_.Get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }

    std::uint16_t port() const { return port_; }
    UniqueSocket Accept() { return UniqueSocket(::accept(socket_.Get(), nullptr, nullptr)); }
    void Close() { socket_.Reset(); }

  private:
    WinsockReference winsock_;
    UniqueSocket socket_;
    std::uint16_t port_ = 0;
};

TEST(WinPlainTransport, ConnectFailuresNameTheirCause) {
    const WinsockReference winsock;
    std::uint16_t closed_port = 0;
    {
        Listener listener;  // a port that was just free
        closed_port = listener.port();
    }
    const struct {
        std::string host;
        std::uint16_t port;
        std::string error;
    } cases[] = {
        {"", 48210, "transport target is invalid"},
        {"127.0.0.1", 0, "transport target is invalid"},
        {"127.0.0.1", closed_port, "TCP connect failed, WSA error=10061"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf([&] { ConnectTcp(c.host, c.port, 2000); }), c.error)
            << c.host << ":" << c.port;
    }
}

TEST(WinPlainTransport, CarriesBytesBothWaysAndTimesOutWithoutData) {
    Listener listener;
    std::unique_ptr<StreamTransport> transport =
        OpenWinPlainTransport("127.0.0.1", listener.port(), 2000);
    UniqueSocket peer = listener.Accept();
    ASSERT_TRUE(peer.IsValid());
    EXPECT_FALSE(transport->IsSecure());
    EXPECT_EQ(transport->PeerFingerprint(), "");

    transport->Send({});  // nothing, and no failure
    const std::vector<std::uint8_t> hello = {'Q', 'L', 'R', 0, 255};
    transport->Send(hello);
    std::array<char, 16> at_peer{};
    ASSERT_EQ(::recv(peer.Get(), at_peer.data(), static_cast<int>(at_peer.size()), 0), 5);
    EXPECT_EQ(std::string(at_peer.data(), 5), std::string(hello.begin(), hello.end()));

    // A quiet connection times out with -1 and stays usable.
    transport->SetReceiveTimeout(200);
    std::array<std::uint8_t, 16> buffer{};
    EXPECT_EQ(transport->Receive(buffer), -1);
    ASSERT_EQ(::send(peer.Get(), "ok", 2, 0), 2);
    EXPECT_EQ(transport->Receive(buffer), 2);
    EXPECT_EQ(buffer[0], 'o');

    // The peer's orderly close reads as 0.
    peer.Reset();
    transport->SetReceiveTimeout(5000);
    EXPECT_EQ(transport->Receive(buffer), 0);
}

TEST(WinPlainTransport, CloseFromAnotherThreadEndsABlockedReceive) {
    Listener listener;
    std::unique_ptr<StreamTransport> transport =
        OpenWinPlainTransport("127.0.0.1", listener.port(), 2000);
    UniqueSocket peer = listener.Accept();
    std::atomic<bool> receiving{false};
    std::string error;
    std::thread reader([&] {
        std::array<std::uint8_t, 16> buffer{};
        receiving = true;
        error = ErrorOf([&] { transport->Receive(buffer); });
    });
    while (!receiving.load()) {
        std::this_thread::yield();
    }
    // Close while Receive waits (or is about to): either way it throws.
    transport->Close();
    transport->Close();
    reader.join();
    EXPECT_EQ(error, "socket closed");
    EXPECT_EQ(ErrorOf([&] { transport->Send(std::vector<std::uint8_t>{1}); }), "socket closed");
    EXPECT_EQ(ErrorOf([&] { transport->SetReceiveTimeout(10); }),
              "SO_RCVTIMEO failed, WSA error=10038");
}

}  // namespace
}  // namespace nimbrel
