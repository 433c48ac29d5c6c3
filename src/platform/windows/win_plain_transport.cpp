#include "platform/windows/win_plain_transport.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>

#include "platform/windows/win_connect_tcp.h"

namespace nimbrel {
namespace {

constexpr std::size_t kMaxCallBytes = std::numeric_limits<std::int32_t>::max();

void SetTimeout(WinSharedSocket& socket, int option, const char* step, std::int32_t timeout_ms) {
    const std::optional<SOCKET> handle = socket.TryAcquire();
    if (!handle) {
        throw WinsockError(step, WSAENOTSOCK);
    }
    if (timeout_ms < 0) {
        throw WinsockError(step, WSAEINVAL);
    }
    const DWORD milliseconds = static_cast<DWORD>(timeout_ms);
    if (::setsockopt(*handle, SOL_SOCKET, option, reinterpret_cast<const char*>(&milliseconds),
                     sizeof(milliseconds)) != 0) {
        throw WinsockError(step, ::WSAGetLastError());
    }
}

}  // namespace

WinPlainTransport::WinPlainTransport(UniqueSocket connected_socket)
    : socket_(std::move(connected_socket)) {}

WinPlainTransport::~WinPlainTransport() {
    Close();
}

void WinPlainTransport::Send(std::span<const std::uint8_t> data) {
    std::lock_guard lock(send_mutex_);
    const SOCKET handle = socket_.Acquire();
    while (!data.empty()) {
        const int chunk_bytes = static_cast<int>(std::min(data.size(), kMaxCallBytes));
        const int sent = ::send(handle, reinterpret_cast<const char*>(data.data()), chunk_bytes, 0);
        if (sent <= 0) {
            const int code = sent < 0 ? ::WSAGetLastError() : 0;
            if (socket_.IsClosed()) {
                throw std::runtime_error("socket closed");
            }
            throw WinsockError("TCP send", code);
        }
        data = data.subspan(static_cast<std::size_t>(sent));
    }
}

std::int32_t WinPlainTransport::Receive(std::span<std::uint8_t> buffer) {
    const SOCKET handle = socket_.Acquire();
    const int want_bytes = static_cast<int>(std::min(buffer.size(), kMaxCallBytes));
    const int received = ::recv(handle, reinterpret_cast<char*>(buffer.data()), want_bytes, 0);
    if (socket_.IsClosed()) {
        // Close shut the socket down under us; what recv saw is not the peer's.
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

void WinPlainTransport::SetReceiveTimeout(std::int32_t timeout_ms) {
    SetTimeout(socket_, SO_RCVTIMEO, "SO_RCVTIMEO", timeout_ms);
}

void WinPlainTransport::SetSendTimeout(std::int32_t timeout_ms) {
    SetTimeout(socket_, SO_SNDTIMEO, "SO_SNDTIMEO", timeout_ms);
}

void WinPlainTransport::Close() {
    socket_.Close();
}

std::unique_ptr<StreamTransport> OpenWinPlainTransport(const std::string& host, std::uint16_t port,
                                                       std::int32_t timeout_ms) {
    const WinsockReference winsock;
    return std::make_unique<WinPlainTransport>(ConnectTcp(host, port, timeout_ms));
}

}  // namespace nimbrel
