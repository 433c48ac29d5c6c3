#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "net/stream_transport.h"
#include "net/tcp_listener.h"
#include "protocol/frame_accumulator.h"
#include "protocol/frame_header.h"

namespace nimbrel::test {

enum class Security { kPlain, kTls };

// A receiver played by the test: listens on its own loopback address on the
// casting port (48210 plain, 48211 TLS), accepts one sender and lets the test
// read the sender's frames and answer them.
class FakeReceiver {
  public:
    FakeReceiver(const std::string& address, Security security);
    FakeReceiver(const std::string& address, Security security, std::uint16_t port);

    std::uint16_t Port() const { return listener_.Port(); }
    // The fingerprint a sender pins for this receiver (TLS only).
    static const std::string& Fingerprint();

    // Accepts the sender's connection; throws when none comes within 5 s.
    void Accept();
    // Reads HELLO, answers HELLO_ACK; reads START, answers START_ACK. Returns the
    // HELLO frame.
    protocol::Frame AnswerHandshake();
    // The sender's next frame; throws when none comes within timeout_ms or the
    // connection ends.
    protocol::Frame ReadFrame(std::int32_t timeout_ms = 5000);
    // The next frame that is not a PING or PONG.
    protocol::Frame ReadMediaFrame(std::int32_t timeout_ms = 5000);
    // True when the sender closed the connection within timeout_ms; frames that
    // come before are dropped.
    bool WaitForClose(std::int32_t timeout_ms = 5000);
    void Send(protocol::MessageType type, std::span<const std::uint8_t> payload = {},
              std::uint32_t flags = 0);
    // Bytes exactly as given, framed or not.
    void SendRaw(std::span<const std::uint8_t> bytes);
    void Close();

  private:
    Security security_;
    TcpListener listener_;
    std::unique_ptr<StreamTransport> connection_;
    protocol::FrameAccumulator accumulator_;
    std::deque<protocol::Frame> ready_;
};

}  // namespace nimbrel::test
