#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/mutex.h"
#include "base/unique_fd.h"
#include "net/shared_socket.h"
#include "net/stream_transport.h"

namespace nimbrel {

// Unencrypted StreamTransport over a connected, blocking TCP socket.
// Send is serialized by send_mutex_; Receive has no lock (one reader); Close
// shuts the socket down, which makes a blocked Send or Receive throw.
class PlainTransport final : public StreamTransport {
  public:
    explicit PlainTransport(UniqueFd connected_socket);
    ~PlainTransport() override;

    void Send(std::span<const std::uint8_t> data) override;
    std::int32_t Receive(std::span<std::uint8_t> buffer) override;
    void SetReceiveTimeout(std::int32_t timeout_ms) override;
    void SetSendTimeout(std::int32_t timeout_ms) override;
    void Close() override;
    bool IsSecure() const override { return false; }
    std::string PeerFingerprint() const override { return {}; }

  private:
    SharedSocket socket_;
    Mutex send_mutex_;
};

// ConnectTcp, then wraps the socket in a PlainTransport.
std::unique_ptr<StreamTransport> OpenPlainTransport(const std::string& host, std::uint16_t port,
                                                    std::int32_t timeout_ms);

// Sets SO_RCVTIMEO on fd; throws "SO_RCVTIMEO failed, error=<errno>".
void SetSocketReceiveTimeout(int fd, std::int32_t timeout_ms);
// Sets SO_SNDTIMEO on fd; throws "SO_SNDTIMEO failed, error=<errno>".
void SetSocketSendTimeout(int fd, std::int32_t timeout_ms);

}  // namespace nimbrel
