/*
 * Runs blocking sends and receives on a handle that another thread may close at the same moment.
 * Each operation copies the handle out under the mutex and makes its Winsock call with the lock
 * released, so a blocked recv cannot keep Close waiting. Afterwards closed_ tells whether a failed
 * send or receive was ended locally or by the connection.
 */
#include "platform/windows/win_shared_socket.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace nimbrel {

SOCKET WinSharedSocket::Acquire() {
    const std::optional<SOCKET> handle = TryAcquire();
    if (!handle) {
        throw std::runtime_error("socket closed");
    }
    return *handle;
}

std::optional<SOCKET> WinSharedSocket::TryAcquire() {
    std::lock_guard lock(mutex_);
    if (closed_ || !socket_.IsValid()) {
        return std::nullopt;
    }
    return socket_.Get();
}

void WinSharedSocket::Close() {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return;
    }
    // A call woken by the shutdown below waits in IsClosed for this lock, then finds the flag set.
    closed_ = true;
    if (socket_.IsValid()) {
        ::shutdown(socket_.Get(), SD_BOTH);
        socket_.Reset();
    }
}

bool WinSharedSocket::IsClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void WinSharedSocket::SendAll(std::span<const std::uint8_t> data) {
    const SOCKET handle = Acquire();
    while (!data.empty()) {
        // Winsock takes an int length, so 3,000,000,000 bytes need at least two calls.
        const int chunk = static_cast<int>(
            std::min<std::size_t>(data.size(), std::numeric_limits<std::int32_t>::max()));
        const int sent = ::send(handle, reinterpret_cast<const char*>(data.data()), chunk, 0);
        if (sent <= 0) {
            // A return of 0 sets no error code, so it is reported as 0.
            const int code = sent < 0 ? ::WSAGetLastError() : 0;
            if (IsClosed()) {
                throw std::runtime_error("socket closed");
            }
            throw WinsockError("TCP send", code);
        }
        // send may accept only part of the chunk; the rest goes out on the next pass.
        data = data.subspan(static_cast<std::size_t>(sent));
    }
}

std::int32_t WinSharedSocket::Receive(std::span<std::uint8_t> buffer) {
    const SOCKET handle = Acquire();
    const int want = static_cast<int>(
        std::min<std::size_t>(buffer.size(), std::numeric_limits<std::int32_t>::max()));
    const int received = ::recv(handle, reinterpret_cast<char*>(buffer.data()), want, 0);
    if (IsClosed()) {
        // Close ended the call under us; what recv saw is not the peer's.
        throw std::runtime_error("socket closed");
    }
    if (received >= 0) {
        return received;
    }
    const int code = ::WSAGetLastError();
    if (code == WSAETIMEDOUT || code == WSAEWOULDBLOCK) {
        return -1;
    }
    throw WinsockError("TCP receive", code);
}

void WinSharedSocket::SetTimeout(int option, const char* step, std::int32_t timeout_ms) {
    const std::optional<SOCKET> handle = TryAcquire();
    if (!handle) {
        throw WinsockError(step, WSAENOTSOCK);
    }
    // Cast to DWORD, -1 would become a time-out of 4,294,967,295 ms. 0 passes and means no
    // time-out to Winsock.
    if (timeout_ms < 0) {
        throw WinsockError(step, WSAEINVAL);
    }
    const DWORD milliseconds = static_cast<DWORD>(timeout_ms);
    if (::setsockopt(*handle, SOL_SOCKET, option, reinterpret_cast<const char*>(&milliseconds),
                     sizeof(milliseconds)) != 0) {
        throw WinsockError(step, ::WSAGetLastError());
    }
}

}  // namespace nimbrel
