#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/unique_fd.h"
#include "media/capture_sink.h"
#include "net/frame_writer.h"
#include "net/link_client_config.h"
#include "net/outbound_queue.h"
#include "net/stream_transport.h"
#include "protocol/frame_header.h"

namespace nimbrel {

// The sender's end of the cast link: one TCP or TLS connection that carries the
// encoded video and audio of a cast, keep-alives both ways, and the receiver's
// requests (key frames, audio on or off, reverse input).
//
// Threads. While connected, three threads run: the sending thread drains the
// outbound queue onto the transport; the receiving thread reads frames, answers
// PING and calls the callbacks; the heartbeat thread queues a PING every 2 s.
// The sink operations (called by the capture and encoder threads) only take the
// queue mutex: they never wait for the network.
//
// Locks, outermost first: connect_mutex_ (Connect, Disconnect) before the
// others; heartbeat_mutex_ before queue_mutex_; the writer's own lock is taken
// with no other held. No lock is held while calling a callback or while
// waiting for the network, except the writer's, which makes each
// header-plus-payload write indivisible.
//
// Writes have a deadline: a write that gets no byte out for the inbound
// time-out (a receiver that keeps the connection but stopped reading) ends the
// link as lost. Disconnect waits for the writer only briefly: when a write
// holds it, the socket is shut first and no STOP is sent.
//
// The end of a connection (receiver STOP or ERROR, 10 s without inbound bytes,
// a transport or protocol error) is reported once through on_closed, on the
// link thread that saw it. The handler may call Disconnect (that call then
// only ends the link; the owner's next Disconnect or the destructor joins the
// threads) but must not call Connect or destroy the object.
class LinkClient final : public CaptureSink {
  public:
    // Throws std::invalid_argument "LinkClient target is invalid" (empty host or
    // port 0) or "TLS link requires a pinned fingerprint".
    explicit LinkClient(LinkClientConfig config);
    ~LinkClient() override;
    LinkClient(const LinkClient&) = delete;
    LinkClient& operator=(const LinkClient&) = delete;

    // Connects, runs HELLO / HELLO_ACK and START / START_ACK and starts the link
    // threads. The TCP connect has the connect time-out; everything after it
    // (TLS, HELLO_ACK, START_ACK) ends by one deadline, the connect time-out
    // plus the handshake time-out after the start, however slowly the
    // receiver answers. Throws std::logic_error "LinkClient is already
    // connected"; any other failure is reported through on_closed("connection
    // or handshake failed") and then rethrown.
    void Connect() EXCLUDES(connect_mutex_);
    // Sends STOP if connected, closes and joins the threads. Never reports
    // through on_closed. A Connect under way on another thread is cut short
    // once its TCP connection exists (it then throws and reports nothing).
    void Disconnect() EXCLUDES(connect_mutex_);
    bool IsConnected() const { return connected_.load(); }

    // Queue a message; false when it was refused (too large, queue full, not
    // connected). Audio packets are accepted and dropped while the receiver
    // does not want audio.
    bool OnVideoConfig(const VideoConfig& config) override;
    bool OnAudioConfig(const AudioConfig& config) override;
    bool OnPacket(MediaPacket packet) override;

  private:
    // kByCaller: Fail only claims the report and the caller makes it later.
    enum class Report { kNo, kYes, kByCaller };

    // Sends STOP, ends the link and joins its threads (owner's thread).
    void Shutdown() EXCLUDES(connect_mutex_);
    // STOP, unless a write is stuck (it then gives up after a short wait).
    void SendStopIfConnected();
    using Deadline = std::chrono::steady_clock::time_point;
    std::shared_ptr<StreamTransport> OpenTransport(Deadline deadline);
    // Ends a Connect under way on another thread.
    void InterruptConnect();
    void Handshake(StreamTransport& transport, Deadline deadline);
    void ReadHandshakeAnswer(StreamTransport& transport, protocol::MessageType expected,
                             Deadline deadline);
    void SendDirect(protocol::MessageType type, std::span<const std::uint8_t> payload);
    void WriteFrame(StreamTransport& transport, protocol::MessageType type, std::uint32_t flags,
                    std::int64_t pts_us, std::span<const std::uint8_t> payload);
    bool Enqueue(OutboundMessage message);
    // A VIDEO_CONFIG or AUDIO_CONFIG; false when the payload cannot be built.
    bool EnqueueConfiguration(protocol::MessageType type,
                              const std::function<std::vector<std::uint8_t>()>& build_payload);

    void SendLoop();
    void ReceiveLoop();
    void HeartbeatLoop();
    void Dispatch(const protocol::Frame& frame);

    // Ends the connection. Returns true when the caller is the one to report it
    // (the link was connected and nobody reported yet); with Report::kYes the
    // report is made here.
    bool Fail(const std::string& reason, Report report);
    void ReportClosed(const std::string& reason);
    void JoinThreads() EXCLUDES(threads_mutex_);
    std::shared_ptr<StreamTransport> Transport() EXCLUDES(transport_mutex_);
    bool OnLinkThread() const;

    const LinkClientConfig config_;
    const std::int32_t stream_id_;

    std::atomic<bool> connected_{false};
    std::atomic<bool> audio_muted_{false};
    std::atomic<bool> closed_reported_{false};
    std::atomic<std::int64_t> last_inbound_ms_{0};

    Mutex connect_mutex_ ACQUIRED_BEFORE(interrupt_mutex_, transport_mutex_, queue_mutex_,
                                         heartbeat_mutex_, threads_mutex_);
    // Numbers the frames and writes them one at a time; stopping never waits
    // for long behind a write that cannot get its bytes out.
    FrameWriter writer_{FrameWriter::SequenceEnd::kFail};

    // While Connect runs: a second descriptor of its socket, which Disconnect
    // shuts down from another thread to end the handshake.
    Mutex interrupt_mutex_;
    bool connecting_ GUARDED_BY(interrupt_mutex_) = false;
    bool interrupt_requested_ GUARDED_BY(interrupt_mutex_) = false;
    UniqueFd connecting_socket_ GUARDED_BY(interrupt_mutex_);

    Mutex transport_mutex_;
    std::shared_ptr<StreamTransport> transport_ GUARDED_BY(transport_mutex_);

    Mutex queue_mutex_;
    std::condition_variable queue_ready_;
    OutboundQueue queue_ GUARDED_BY(queue_mutex_);

    // Pairs with heartbeat_wake_; held by the heartbeat thread except while it
    // waits, so it is taken before queue_mutex_.
    Mutex heartbeat_mutex_ ACQUIRED_BEFORE(queue_mutex_);
    std::condition_variable heartbeat_wake_;

    Mutex threads_mutex_;
    std::thread send_thread_ GUARDED_BY(threads_mutex_);
    std::thread receive_thread_ GUARDED_BY(threads_mutex_);
    std::thread heartbeat_thread_ GUARDED_BY(threads_mutex_);
};

}  // namespace nimbrel
