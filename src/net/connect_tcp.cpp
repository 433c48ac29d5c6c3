/*
 * Opens TCP connections with a time limit per address. ConnectTcp resolves the host and passes the
 * list to ConnectToAddresses, which tries ConnectOne on each entry until one yields a valid
 * socket. The limit works by connecting in non-blocking mode and polling for the outcome; the
 * socket is switched back to blocking before it is handed out.
 */
#include "net/connect_tcp.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "net/addrinfo_list.h"
#include "net/socket_error.h"

namespace nimbrel {
namespace {

bool SetBlocking(int fd, bool blocking) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        return false;
    }
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

// Waits until the pending connect on fd finishes; returns 0 on success, else
// the error code of this address.
int WaitForConnect(int fd, std::int32_t timeout_ms) {
    using Clock = std::chrono::steady_clock;
    // Fixed once, so retries after a signal share the time: with 3000 ms and a signal after 1000,
    // the next poll gets about 2000.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entry{fd, POLLOUT, 0};
        // Clamped at 0 because a negative timeout would make poll wait forever.
        const int ready = ::poll(&entry, 1, static_cast<int>(left_ms > 0 ? left_ms : 0));
        if (ready == 0) {
            return ETIMEDOUT;
        }
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        int socket_error = 0;
        socklen_t length = sizeof(socket_error);
        // A failed connect also makes the socket ready, so readiness alone proves nothing;
        // SO_ERROR holds the real outcome, 0 for success.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &socket_error, &length) != 0) {
            return errno;
        }
        return socket_error;
    }
}

// Connects one socket to one address; returns the socket or sets error_code.
UniqueFd ConnectOne(const addrinfo& address, std::int32_t timeout_ms, int& error_code) {
    UniqueFd fd(
        ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol));
    if (!fd.IsValid()) {
        return UniqueFd();
    }
    const int no_delay = 1;
    setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof(no_delay));
    if (!SetBlocking(fd.Get(), false)) {
        error_code = errno;
        return UniqueFd();
    }
    int result = 0;
    if (::connect(fd.Get(), address.ai_addr, address.ai_addrlen) == 0) {
        result = 0;
    } else if (errno == EINPROGRESS) {
        result = WaitForConnect(fd.Get(), timeout_ms);
    } else {
        result = errno;
    }
    // Callers expect a blocking socket, so a connection that cannot be switched back counts as
    // failed.
    if (result == 0 && !SetBlocking(fd.Get(), true)) {
        result = errno;
    }
    if (result != 0) {
        error_code = result;
        return UniqueFd();
    }
    return fd;
}

}  // namespace

UniqueFd ConnectToAddresses(const addrinfo* addresses, std::int32_t timeout_ms) {
    // A negative limit becomes 0: the pending connect is polled once without waiting.
    if (timeout_ms < 0) {
        timeout_ms = 0;
    }
    int last_error = 0;
    for (const addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
        UniqueFd fd = ConnectOne(*address, timeout_ms, last_error);
        if (fd.IsValid()) {
            return fd;
        }
    }
    throw StepError("TCP connect", last_error);
}

UniqueFd ConnectTcp(const std::string& host, std::uint16_t port, std::int32_t timeout_ms) {
    if (host.empty() || port == 0) {
        throw std::invalid_argument("transport target is invalid");
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* raw_list = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &raw_list) != 0) {
        throw std::runtime_error("receiver address resolution failed");
    }
    // Owned before connecting, so the list is freed on return and on a throw alike.
    AddrInfoList list(raw_list);
    return ConnectToAddresses(list.get(), timeout_ms);
}

}  // namespace nimbrel
