#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "net/stream_transport.h"
#include "protocol/frame_accumulator.h"
#include "protocol/frame_header.h"

namespace nimbrel::test {

// The receiver's end of one control connection, driven by a test script.
class ScriptedPeer {
  public:
    explicit ScriptedPeer(std::unique_ptr<StreamTransport> transport);

    // The next frame within `timeout`; nothing on time-out or once the sender
    // closed the connection (then PeerClosed is true).
    std::optional<protocol::Frame> Next(std::chrono::milliseconds timeout);
    // Like Next, skipping PING and PONG.
    std::optional<protocol::Frame> NextNonPing(std::chrono::milliseconds timeout);
    bool PeerClosed() const { return peer_closed_; }

    void Send(protocol::MessageType type, std::span<const std::uint8_t> payload = {},
              std::uint32_t flags = 0, std::int32_t stream = 0);
    // Several frames in one write, so that the sender reads them together.
    void SendTogether(const std::vector<std::vector<std::uint8_t>>& frames);
    static std::vector<std::uint8_t> Encode(protocol::MessageType type,
                                            std::span<const std::uint8_t> payload = {},
                                            std::uint32_t flags = 0, std::int32_t stream = 0);
    void Close() { transport_->Close(); }

  private:
    std::unique_ptr<StreamTransport> transport_;
    protocol::FrameAccumulator accumulator_;
    std::deque<protocol::Frame> pending_;
    bool peer_closed_ = false;
};

}  // namespace nimbrel::test
