#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "net/stream_transport.h"
#include "protocol/frame_accumulator.h"
#include "protocol/frame_header.h"

namespace nimbrel {

// Framing over one receiver control connection, shared by the content and the
// screen-view sessions: whole frames out (numbered, stamped, one at a time),
// frames in through one FrameAccumulator.
//
// Threads: SendFrame from any thread (serialized by send_mutex_). The reading
// side (ReceiveBefore, Read, TakePending) belongs to one thread at a time: the
// handshake thread, then the session's receiving thread. Close from any thread.
class ControlChannel {
  public:
    enum class ReadResult { kFrames, kTimedOut, kPeerClosed };

    explicit ControlChannel(std::unique_ptr<StreamTransport> transport);

    // Sequence = next counter value with bit 31 cleared; pts = monotonic clock.
    void SendFrame(protocol::MessageType type, std::uint32_t flags, std::int32_t stream,
                   std::span<const std::uint8_t> payload);

    // The oldest pending frame, reading as needed until `deadline`. Throws
    // "receiver did not answer in time" or "receiver closed the connection".
    protocol::Frame ReceiveBefore(std::chrono::steady_clock::time_point deadline);

    // One transport read of at most max_bytes; completed frames are appended
    // to `frames`. Throws transport and ProtocolError failures.
    ReadResult Read(std::size_t max_bytes, std::vector<protocol::Frame>& frames);

    // Frames that arrived during the handshake and were not yet taken.
    std::deque<protocol::Frame> TakePending();

    void SetReceiveTimeout(std::int32_t timeout_ms) { transport_->SetReceiveTimeout(timeout_ms); }
    void Close() { transport_->Close(); }

  private:
    std::unique_ptr<StreamTransport> transport_;
    std::mutex send_mutex_;
    std::atomic<std::int32_t> sequence_{0};
    protocol::FrameAccumulator accumulator_;  // reading thread only
    std::deque<protocol::Frame> pending_;     // reading thread only
    std::vector<std::uint8_t> read_buffer_;   // reading thread only
};

}  // namespace nimbrel
