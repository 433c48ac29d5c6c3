// The sender's end of one connection to the receiver under test, driven frame by
// frame so that a test can send exactly what it wants, broken frames included.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/stream_transport.h"
#include "protocol/frame_accumulator.h"

namespace nimbrel::receiver::testing {

class TestLink {
  public:
    static TestLink Plain(const std::string& host, std::uint16_t port);
    static TestLink Tls(const std::string& host, std::uint16_t port,
                        const std::string& fingerprint);
    // The same from the local address `source` (another 127.x address), so
    // that one test can play several peers.
    static TestLink PlainFrom(const std::string& source, const std::string& host,
                              std::uint16_t port);
    static TestLink TlsFrom(const std::string& source, const std::string& host, std::uint16_t port,
                            const std::string& fingerprint);

    // Header: the given type, flags, stream and pts; the sequence counts from 0
    // unless given.
    void Send(protocol::MessageType type, std::span<const std::uint8_t> payload = {},
              std::uint32_t flags = 0, std::int32_t stream = 0, std::int64_t pts_us = 0,
              std::optional<std::int32_t> sequence = std::nullopt);

    // Bytes as they are, framed or not.
    void SendRaw(std::span<const std::uint8_t> bytes) { transport_->Send(bytes); }

    // The next frame within timeout_ms; nothing on time-out or once the receiver
    // closed the connection (closed() tells which).
    std::optional<protocol::Frame> Next(int timeout_ms = 3000);
    // The next frame of this type, skipping others (PINGs and the like).
    std::optional<protocol::Frame> NextOf(protocol::MessageType type, int timeout_ms = 3000);
    bool closed() const { return closed_; }

    // HELLO and START with the sender's values for the mode; returns the
    // HELLO_ACK payload. Fails the test (ADD_FAILURE) on a wrong answer.
    std::vector<std::uint8_t> Handshake(std::uint8_t mode);

    void Close() { transport_->Close(); }

  private:
    explicit TestLink(std::unique_ptr<StreamTransport> transport);

    std::unique_ptr<StreamTransport> transport_;
    protocol::FrameAccumulator accumulator_;
    std::vector<protocol::Frame> pending_;
    std::int32_t sequence_ = 0;
    bool closed_ = false;
};

}  // namespace nimbrel::receiver::testing
