#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "net/stream_transport.h"
#include "platform/windows/win_shared_socket.h"
#include "platform/windows/winsock.h"

namespace nimbrel {

// Unencrypted StreamTransport over a connected, blocking Winsock TCP socket.
// Holds its own Winsock reference. Send is serialized by send_mutex_; Receive
// has no lock (one reader); Close shuts the socket down, which makes a blocked
// Send or Receive throw "socket closed".
class WinPlainTransport final : public StreamTransport {
  public:
    explicit WinPlainTransport(UniqueSocket connected_socket);
    ~WinPlainTransport() override;

    void Send(std::span<const std::uint8_t> data) override;
    std::int32_t Receive(std::span<std::uint8_t> buffer) override;
    void SetReceiveTimeout(std::int32_t timeout_ms) override;
    void SetSendTimeout(std::int32_t timeout_ms) override;
    void Close() override;
    bool IsSecure() const override { return false; }
    std::string PeerFingerprint() const override { return {}; }

  private:
    WinsockReference winsock_;
    WinSharedSocket socket_;
    std::mutex send_mutex_;
};

// ConnectTcp under a Winsock reference of its own, then a WinPlainTransport.
std::unique_ptr<StreamTransport> OpenWinPlainTransport(const std::string& host, std::uint16_t port,
                                                       std::int32_t timeout_ms);

}  // namespace nimbrel
