// One accepted connection, from the first byte to the close, on its own thread
// (owned by the Receiver). The session answers the handshake (HELLO, START),
// keeps the link alive (PING every interval, PONG to every PING), applies the
// fault plan, checks every inbound header, and hands the mode's frames to a
// ModeHandler: cast, content or screen view.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "handshake_gate.h"
#include "header_rules.h"
#include "session_context.h"
#include "session_pool.h"

namespace nimbrel::receiver {

class Session final : public PooledSession {
  public:
    // Builds the transport on the session thread (a TLS handshake can take
    // time), within timeout_ms.
    using TransportFactory = std::function<std::unique_ptr<StreamTransport>(std::int32_t)>;

    // The handshake deadline (transport, then HELLO) starts now. wake_socket is
    // a duplicate of the connection's descriptor, which lets DropBeforeHello
    // wake the session thread out of a blocked handshake (see HandshakeGate).
    Session(std::uint64_t connection, ChannelKind kind, std::string listener, std::string peer,
            TransportFactory make_transport, SessionContext& context,
            UniqueFd wake_socket = UniqueFd());
    ~Session() override;

    // The session thread's body; returns when the connection is over. Never throws.
    void Run() override;
    // From any thread: end the session (STOP is sent if it is running).
    void RequestStop() override { stop_requested_ = true; }
    // From any thread: ends the session at once unless the peer sent HELLO.
    bool DropBeforeHello() override { return gate_.Drop(); }

  private:
    void Loop();
    void Handle(const protocol::Frame& frame, std::int64_t arrival_us);
    void OnHello(const protocol::Frame& frame);
    void OnStart(const protocol::Frame& frame);
    void ApplyFault(std::int64_t now_us);
    // Sends STOP or ERROR and lets the sender close within 3 s.
    void BeginClosing(protocol::MessageType type, const std::string& reason);
    void Delay();  // the fault plan's reply delay, cut short by RequestStop
    void Send(protocol::MessageType type, std::span<const std::uint8_t> payload = {});

    std::uint64_t connection_;
    ChannelKind kind_;
    std::string listener_;
    std::string peer_;
    TransportFactory make_transport_;
    SessionContext& context_;
    std::int64_t handshake_deadline_us_;
    std::atomic<bool> stop_requested_{false};
    HandshakeGate gate_;

    // Session thread only:
    std::unique_ptr<FrameChannel> channel_;
    std::unique_ptr<SessionIo> io_;
    std::unique_ptr<ModeHandler> handler_;
    HeaderRules rules_;
    SessionPhase phase_ = SessionPhase::kAwaitHello;
    std::uint64_t hello_capabilities_ = 0;
    std::int64_t started_us_ = 0;
    std::int64_t next_ping_us_ = 0;
    std::int64_t last_ping_sent_us_ = -1;
    bool fault_applied_ = false;
    bool silenced_ = false;
    bool sender_stopped_ = false;  // the sender sent STOP
    std::optional<std::int64_t> closing_deadline_us_;
    std::string end_reason_;
};

}  // namespace nimbrel::receiver
