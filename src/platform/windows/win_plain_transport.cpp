/*
 * Forwards the stream calls to a shared socket, adding only a lock around sending.
 * OpenWinPlainTransport connects first and then wraps the socket.
 */
#include "platform/windows/win_plain_transport.h"

#include "platform/windows/win_connect_tcp.h"

namespace nimbrel {

WinPlainTransport::WinPlainTransport(UniqueSocket connected_socket)
    : socket_(std::move(connected_socket)) {}

WinPlainTransport::~WinPlainTransport() {
    Close();
}

void WinPlainTransport::Send(std::span<const std::uint8_t> data) {
    // Held until all the data is sent, so that two callers' bytes do not mix.
    std::lock_guard lock(send_mutex_);
    socket_.SendAll(data);
}

std::int32_t WinPlainTransport::Receive(std::span<std::uint8_t> buffer) {
    return socket_.Receive(buffer);
}

void WinPlainTransport::SetReceiveTimeout(std::int32_t timeout_ms) {
    socket_.SetTimeout(SO_RCVTIMEO, "SO_RCVTIMEO", timeout_ms);
}

void WinPlainTransport::SetSendTimeout(std::int32_t timeout_ms) {
    socket_.SetTimeout(SO_SNDTIMEO, "SO_SNDTIMEO", timeout_ms);
}

void WinPlainTransport::Close() {
    // Takes no send_mutex_: it would otherwise wait for the very Send it has to interrupt.
    socket_.Close();
}

std::unique_ptr<StreamTransport> OpenWinPlainTransport(const std::string& host, std::uint16_t port,
                                                       std::int32_t timeout_ms) {
    // Keeps Winsock started while connecting, until the transport holds its own reference.
    const WinsockReference winsock;
    return std::make_unique<WinPlainTransport>(ConnectTcp(host, port, timeout_ms));
}

}  // namespace nimbrel
