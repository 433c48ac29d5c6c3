/*
 * Moves bytes over a TCP socket without encryption. Send and Receive each hold a SharedSocket
 * lease while they run, so Close from another thread can wake them but the descriptor number stays
 * theirs until they return. Once a call comes back, they ask IsClosed to tell a local Close from
 * something the peer or network did. Time-outs are kernel socket options, which show up here as
 * EAGAIN or EWOULDBLOCK.
 */
#include "net/plain_transport.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <stdexcept>

#include "net/connect_tcp.h"
#include "net/socket_error.h"

namespace nimbrel {
namespace {

// Limits one send or recv call so that Receive can cast its count to int32_t without loss; Send
// loops over what is left.
constexpr std::size_t kMaxCallBytes = std::numeric_limits<std::int32_t>::max();

}  // namespace

namespace {

// Splits milliseconds into the seconds and microseconds of a timeval: 2500 becomes tv_sec 2 and
// tv_usec 500000. Zero gives an all-zero timeval, which the kernel takes as no time limit, and a
// negative value is refused before the socket is touched.
void SetSocketTimeout(int fd, int option, const char* step, std::int32_t timeout_ms) {
    if (timeout_ms < 0) {
        throw StepError(step, EINVAL);
    }
    timeval timeout{};
    timeout.tv_sec = timeout_ms / 1000;
    timeout.tv_usec = static_cast<suseconds_t>(timeout_ms % 1000) * 1000;
    if (setsockopt(fd, SOL_SOCKET, option, &timeout, sizeof(timeout)) != 0) {
        throw StepError(step, errno);
    }
}

}  // namespace

void SetSocketReceiveTimeout(int fd, std::int32_t timeout_ms) {
    SetSocketTimeout(fd, SO_RCVTIMEO, "SO_RCVTIMEO", timeout_ms);
}

void SetSocketSendTimeout(int fd, std::int32_t timeout_ms) {
    SetSocketTimeout(fd, SO_SNDTIMEO, "SO_SNDTIMEO", timeout_ms);
}

PlainTransport::PlainTransport(UniqueFd connected_socket) : socket_(std::move(connected_socket)) {}

PlainTransport::~PlainTransport() {
    Close();
}

void PlainTransport::Send(std::span<const std::uint8_t> data) {
    // The mutex covers the whole loop, so the chunks of two callers cannot interleave. The lease
    // is taken after it, so a caller that waited here while Close ran gets "socket closed".
    MutexLock lock(send_mutex_);
    SharedSocket::Lease lease = socket_.Acquire();
    while (!data.empty()) {
        const std::size_t chunk_bytes = std::min(data.size(), kMaxCallBytes);
        const ssize_t sent = ::send(lease.Fd(), data.data(), chunk_bytes, MSG_NOSIGNAL);
        if (sent <= 0) {
            const int error_code = sent < 0 ? errno : 0;
            if (sent < 0 && error_code == EINTR) {
                continue;
            }
            if (socket_.IsClosed()) {
                throw std::runtime_error(kSocketClosedText);
            }
            if (error_code == EAGAIN || error_code == EWOULDBLOCK) {
                // SO_SNDTIMEO passed without a byte going out.
                throw StepError("TCP send", ETIMEDOUT);
            }
            throw StepError("TCP send", error_code);
        }
        // The kernel may take fewer bytes than offered: with 10 bytes left and 4 sent, the next
        // round sends the last 6.
        data = data.subspan(static_cast<std::size_t>(sent));
    }
}

std::int32_t PlainTransport::Receive(std::span<std::uint8_t> buffer) {
    SharedSocket::Lease lease = socket_.Acquire();
    const std::size_t want_bytes = std::min(buffer.size(), kMaxCallBytes);
    for (;;) {
        const ssize_t received = ::recv(lease.Fd(), buffer.data(), want_bytes, 0);
        // Tested before the result is used, since a shutdown can make recv return 0, which the
        // caller would read as the peer's normal end of stream.
        if (socket_.IsClosed()) {
            // Close shut the socket down under us; what recv saw is not the peer's.
            throw std::runtime_error(kSocketClosedText);
        }
        if (received >= 0) {
            return static_cast<std::int32_t>(received);
        }
        const int error_code = errno;
        if (error_code == EINTR) {
            continue;
        }
        if (error_code == EAGAIN || error_code == EWOULDBLOCK || error_code == ETIMEDOUT) {
            return -1;
        }
        throw StepError("TCP receive", error_code);
    }
}

void PlainTransport::SetReceiveTimeout(std::int32_t timeout_ms) {
    // TryAcquire instead of Acquire, so that a closed socket is reported as a failure of this
    // option with EBADF and not as "socket closed".
    std::optional<SharedSocket::Lease> lease = socket_.TryAcquire();
    if (!lease) {
        throw StepError("SO_RCVTIMEO", EBADF);
    }
    SetSocketReceiveTimeout(lease->Fd(), timeout_ms);
}

void PlainTransport::SetSendTimeout(std::int32_t timeout_ms) {
    std::optional<SharedSocket::Lease> lease = socket_.TryAcquire();
    if (!lease) {
        throw StepError("SO_SNDTIMEO", EBADF);
    }
    SetSocketSendTimeout(lease->Fd(), timeout_ms);
}

void PlainTransport::Close() {
    socket_.Close();
}

std::unique_ptr<StreamTransport> OpenPlainTransport(const std::string& host, std::uint16_t port,
                                                    std::int32_t timeout_ms) {
    return std::make_unique<PlainTransport>(ConnectTcp(host, port, timeout_ms));
}

}  // namespace nimbrel
