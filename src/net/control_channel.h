#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "net/frame_writer.h"
#include "net/stream_transport.h"
#include "protocol/frame_accumulator.h"
#include "protocol/frame_header.h"

namespace nimbrel {

// Framing over one receiver control connection, shared by the content and the
// screen-view sessions: whole frames out (numbered, stamped, one at a time, by
// a FrameWriter), frames in through one FrameAccumulator.
//
// Writes have a deadline: a write that gets no byte out for write_timeout_ms
// (a receiver that keeps the connection but stopped reading) throws, and the
// session ends as with any other transport error.
//
// Threads: SendFrame and SendLastFrame from any thread. The reading side
// (ReceiveBefore, Read, TakePending) belongs to one thread at a time: the
// handshake thread, then the session's receiving thread. Close from any thread.
class ControlChannel {
  public:
    enum class ReadResult { kFrames, kTimedOut, kPeerClosed };

    ControlChannel(std::unique_ptr<StreamTransport> transport, std::int32_t write_timeout_ms);

    // Sequence = the next number, back to 0 after 2^31 - 1; pts = monotonic
    // clock; both taken as the frame is written.
    void SendFrame(protocol::MessageType type, std::uint32_t flags, std::int32_t stream,
                   std::span<const std::uint8_t> payload);
    // A frame with no payload that ends the stream (STOP): never waits long
    // behind a write that cannot get its bytes out, never throws. False when
    // it was not sent.
    bool SendLastFrame(protocol::MessageType type);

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
    FrameWriter writer_{FrameWriter::SequenceEnd::kWrap};
    protocol::FrameAccumulator accumulator_;  // reading thread only
    std::deque<protocol::Frame> pending_;     // reading thread only
    std::vector<std::uint8_t> read_buffer_;   // reading thread only
};

}  // namespace nimbrel
