/*
 * Opens a TCP listening socket on an IPv4 address and wraps accepted connections as stream
 * transports; a free function makes the outgoing connection. The public class forwards to an Impl
 * that holds the socket, the port and a closed flag. The constructor has already bound and
 * listened when it returns, so peers can connect before Accept is called. Close only sets the
 * atomic flag: a waiting Accept polls it and leaves by throwing, and the socket lives until the
 * Impl is destroyed.
 */
#include <atomic>
#include <stdexcept>

#include "platform/windows/win_plain_transport.h"
#include "platform/windows/winsock.h"
#include "support/peer_listener.h"

namespace nimbrel::test {
namespace {

constexpr std::int32_t kConnectTimeoutMs = 5000;
// How often a waiting Accept looks whether Close came.
constexpr long kAcceptSliceUs = 50'000;

}  // namespace

class PeerListener::Impl {
  public:
    explicit Impl(const std::string& address) {
        // The port stays 0, so bind lets the system pick a free one, and getsockname reads it back
        // below.
        sockaddr_in bound{};
        bound.sin_family = AF_INET;
        if (::inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1) {
            throw std::invalid_argument("listen address is invalid");
        }
        socket_.Reset(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        if (!socket_.IsValid()) {
            throw WinsockError("TCP socket", ::WSAGetLastError());
        }
        if (::bind(socket_.Get(), reinterpret_cast<const sockaddr*>(&bound), sizeof(bound)) != 0) {
            throw WinsockError("TCP bind", ::WSAGetLastError());
        }
        if (::listen(socket_.Get(), SOMAXCONN) != 0) {
            throw WinsockError("TCP listen", ::WSAGetLastError());
        }
        int length = sizeof(bound);
        if (::getsockname(socket_.Get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
            throw WinsockError("getsockname", ::WSAGetLastError());
        }
        port_ = ntohs(bound.sin_port);
    }

    // Waits in slices so that Close, from another thread, is seen without
    // closing the socket under a blocked accept.
    std::unique_ptr<StreamTransport> Accept() {
        while (!closed_.load()) {
            // select overwrites the set with the sockets that are ready, so it is rebuilt for each
            // slice.
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(socket_.Get(), &readable);
            timeval slice{0, kAcceptSliceUs};
            const int ready = ::select(0, &readable, nullptr, nullptr, &slice);
            if (ready < 0) {
                throw WinsockError("select", ::WSAGetLastError());
            }
            if (ready == 0 || closed_.load()) {
                continue;
            }
            // A failed accept is not reported; the loop simply waits for the next connection.
            UniqueSocket connection(::accept(socket_.Get(), nullptr, nullptr));
            if (connection.IsValid()) {
                return std::make_unique<WinPlainTransport>(std::move(connection));
            }
        }
        throw std::runtime_error("socket closed");
    }

    // Declared before the socket, so it exists before the constructor body's first Winsock call
    // and is destroyed after the socket.
    WinsockReference winsock_;
    UniqueSocket socket_;
    std::uint16_t port_ = 0;
    std::atomic<bool> closed_{false};
};

PeerListener::PeerListener(const std::string& address) : impl_(std::make_unique<Impl>(address)) {}

PeerListener::~PeerListener() = default;

std::uint16_t PeerListener::Port() const {
    return impl_->port_;
}

std::unique_ptr<StreamTransport> PeerListener::Accept() {
    return impl_->Accept();
}

void PeerListener::Close() {
    impl_->closed_.store(true);
}

std::unique_ptr<StreamTransport> ConnectPeer(const std::string& address, std::uint16_t port) {
    return OpenWinPlainTransport(address, port, kConnectTimeoutMs);
}

}  // namespace nimbrel::test
