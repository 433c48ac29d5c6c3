#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace nimbrel {

// A connected byte stream to a receiver.
//
// Threads: Send may be called from several threads (calls are serialized);
// Receive from one thread at a time; Close from any thread at any time, also
// while another thread is blocked in Send or Receive, which then throws.
class StreamTransport {
  public:
    virtual ~StreamTransport() = default;

    // Writes every byte or throws.
    virtual void Send(std::span<const std::uint8_t> data) = 0;
    // A positive count of bytes read; 0 once the peer closed the stream; -1 when
    // the receive time-out expired with no data. Throws on any other failure.
    virtual std::int32_t Receive(std::span<std::uint8_t> buffer) = 0;
    // How long Receive waits; 0 waits without limit.
    virtual void SetReceiveTimeout(std::int32_t timeout_ms) = 0;
    // How long Send may wait without getting a byte out (a peer that stopped
    // reading) before it throws "TCP send failed, error=110" (ETIMEDOUT);
    // 0, the default, waits without limit. What was written by then stays
    // written, so the stream is of no further use.
    virtual void SetSendTimeout(std::int32_t timeout_ms) = 0;
    // Shuts the stream down. Safe to call repeatedly and concurrently.
    virtual void Close() = 0;
    virtual bool IsSecure() const = 0;
    // Unpadded base64url SHA-256 of the peer's certificate; empty without TLS.
    virtual std::string PeerFingerprint() const = 0;
};

}  // namespace nimbrel
