/*
 * Opens a listening socket and hands out accepted connections one at a time. Accept holds a
 * SharedSocket lease while it waits in poll, so Close on another thread can wake it without the
 * descriptor number being reused meanwhile.
 */
#include "net/tcp_listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

#include "net/addrinfo_list.h"
#include "net/socket_error.h"

namespace nimbrel {
namespace {

// AI_NUMERICHOST keeps getaddrinfo from looking up names, so a host name is rejected as invalid.
// The socket is non-blocking because a connection reported by poll can vanish before accept4,
// which would otherwise block beyond the time-out.
UniqueFd BindAndListen(const std::string& address, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* raw_list = nullptr;
    if (address.empty() ||
        getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &raw_list) != 0) {
        throw std::invalid_argument("listen address is invalid");
    }
    AddrInfoList list(raw_list);
    UniqueFd fd(::socket(list->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
    if (!fd.IsValid()) {
        throw StepError("TCP socket", errno);
    }
    // Allows binding again while old connections on the port are still in TIME_WAIT. The result is
    // not checked; a port that stays unavailable shows up as a bind error.
    const int reuse = 1;
    setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    if (::bind(fd.Get(), list->ai_addr, list->ai_addrlen) != 0) {
        throw StepError("TCP bind", errno);
    }
    if (::listen(fd.Get(), SOMAXCONN) != 0) {
        throw StepError("TCP listen", errno);
    }
    return fd;
}

// Asks the kernel for the port, since a request for port 0 learns its real number only after bind.
std::uint16_t BoundPort(int fd) {
    sockaddr_storage bound{};
    socklen_t length = sizeof(bound);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        throw StepError("getsockname", errno);
    }
    if (bound.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port);
}

}  // namespace

TcpListener::TcpListener(const std::string& address, std::uint16_t port)
    : socket_(BindAndListen(address, port)) {
    SharedSocket::Lease lease = socket_.Acquire();
    port_ = BoundPort(lease.Fd());
}

TcpListener::~TcpListener() {
    Close();
}

UniqueFd TcpListener::Accept(std::int32_t timeout_ms) {
    SharedSocket::Lease lease = socket_.Acquire();
    pollfd entry{lease.Fd(), POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, timeout_ms > 0 ? timeout_ms : -1);
        // Comes before the result is looked at, because the shutdown in Close also makes poll
        // return.
        if (socket_.IsClosed()) {
            throw std::runtime_error(kSocketClosedText);
        }
        if (ready == 0) {
            return UniqueFd();
        }
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw StepError("poll", errno);
        }
        // On Linux the accepted socket does not inherit the listener's non-blocking mode, so the
        // caller gets a blocking one.
        UniqueFd connection(::accept4(lease.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.IsValid()) {
            // This connection is gone or the call was interrupted; the listener still works, so
            // wait for the next.
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) {
                continue;
            }
            throw StepError("TCP accept", errno);
        }
        const int no_delay = 1;
        setsockopt(connection.Get(), IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof(no_delay));
        return connection;
    }
}

void TcpListener::Close() {
    socket_.Close();
}

}  // namespace nimbrel
