/*
 * Opens a TCP connection with a time limit, which a plain blocking connect does not offer. The
 * host is resolved to a list of addresses, and each is tried in turn on a socket of its own:
 * switched to non-blocking, connected, waited for with select, then switched back. The first
 * success is returned, and the error code of a failed try is carried along for the final
 * exception.
 */
#include "platform/windows/win_connect_tcp.h"

#include <memory>
#include <stdexcept>

namespace nimbrel {
namespace {

struct AddressListFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

bool SetBlocking(SOCKET socket, bool blocking) {
    // FIONBIO takes 1 for non-blocking, hence the inverted flag.
    u_long non_blocking = blocking ? 0 : 1;
    return ::ioctlsocket(socket, FIONBIO, &non_blocking) == 0;
}

// Connects one address within timeout_ms: the socket, or the error code.
UniqueSocket ConnectOne(const addrinfo& address, std::int32_t timeout_ms, int& error) {
    UniqueSocket socket(::socket(address.ai_family, address.ai_socktype, address.ai_protocol));
    if (!socket.IsValid()) {
        error = ::WSAGetLastError();
        return {};
    }
    const BOOL no_delay = TRUE;
    ::setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
                 sizeof(no_delay));
    if (!SetBlocking(socket.Get(), false)) {
        error = ::WSAGetLastError();
        return {};
    }
    if (::connect(socket.Get(), address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) {
        SetBlocking(socket.Get(), true);
        return socket;
    }
    error = ::WSAGetLastError();
    // WSAEWOULDBLOCK only means the connect is under way; other codes are final for this address.
    if (error != WSAEWOULDBLOCK) {
        return {};
    }
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket.Get(), &writable);
    FD_SET(socket.Get(), &failed);
    timeval timeout{};
    // 2500 ms becomes 2 s and 500000 microseconds.
    timeout.tv_sec = timeout_ms / 1000;
    timeout.tv_usec = (timeout_ms % 1000) * 1000;
    // Winsock ignores the first argument of select, so 0 will do.
    const int ready = ::select(0, nullptr, &writable, &failed, &timeout);
    if (ready == 0) {
        error = WSAETIMEDOUT;
        return {};
    }
    if (ready < 0 || !FD_ISSET(socket.Get(), &writable)) {
        // A refused connect is reported through the exception set.
        int pending = 0;
        int length = sizeof(pending);
        error = ready > 0 &&
                        ::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR,
                                     reinterpret_cast<char*>(&pending), &length) == 0 &&
                        pending != 0
                    ? pending
                    : ::WSAGetLastError();
        return {};
    }
    // Being writable is not taken as proof of success: SO_ERROR gives the outcome, and 0 means
    // connected.
    int pending = 0;
    int length = sizeof(pending);
    if (::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending),
                     &length) != 0) {
        error = ::WSAGetLastError();
        return {};
    }
    if (pending != 0) {
        error = pending;
        return {};
    }
    SetBlocking(socket.Get(), true);
    return socket;
}

}  // namespace

UniqueSocket ConnectTcp(const std::string& host, std::uint16_t port, std::int32_t timeout_ms) {
    if (host.empty() || port == 0) {
        throw std::invalid_argument("transport target is invalid");
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 ||
        found == nullptr) {
        throw std::runtime_error("receiver address resolution failed");
    }
    // Frees the resolver's list on the return as well as on the throw.
    const std::unique_ptr<addrinfo, AddressListFree> addresses(found);
    int error = 0;
    // The time-out applies to each address anew: two silent addresses at 3000 ms can take about 6
    // seconds.
    for (const addrinfo* address = addresses.get(); address != nullptr;
         address = address->ai_next) {
        UniqueSocket socket = ConnectOne(*address, timeout_ms, error);
        if (socket.IsValid()) {
            return socket;
        }
    }
    throw WinsockError("TCP connect", error);
}

}  // namespace nimbrel
