// One accepted connection seen as frames: reads cut by the FrameAccumulator,
// writes with the receiver's header fields (stream 0, a sequence that starts at
// 0 and wraps at 2^31, pts = the monotonic clock unless the caller gives one).
//
// Threads: Read from the session thread only; Send from any thread (the
// FrameWriter keeps each sequence number and its frame together on the wire);
// Close from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "net/frame_writer.h"
#include "net/stream_transport.h"
#include "protocol/frame_accumulator.h"

namespace nimbrel::receiver {

class FrameChannel {
  public:
    // on_sent is called after each frame went out, on the sending thread, with no
    // lock held.
    using SentObserver = std::function<void(const protocol::FrameHeader&)>;
    FrameChannel(std::unique_ptr<StreamTransport> transport, SentObserver on_sent);

    // Waits up to timeout_ms (at least 1) for data and returns the frames it
    // completed (possibly none). Nothing once the peer closed the stream. Throws
    // ProtocolError for malformed framing and the transport's errors.
    std::optional<std::vector<protocol::Frame>> Read(std::int32_t timeout_ms);

    // Throws the transport's errors; does nothing once silenced.
    void Send(protocol::MessageType type, std::span<const std::uint8_t> payload = {},
              std::uint32_t flags = 0, std::optional<std::int64_t> pts_us = std::nullopt);

    // When Read last received bytes (at construction before that), in
    // microseconds of the monotonic clock; session thread only.
    std::int64_t LastDataMicros() const { return last_data_us_; }

    // From now on nothing is sent (fault injection: a receiver that hangs).
    void Silence() { silenced_ = true; }
    void Close() { transport_->Close(); }
    bool IsSecure() const { return transport_->IsSecure(); }

  private:
    std::unique_ptr<StreamTransport> transport_;
    SentObserver on_sent_;
    protocol::FrameAccumulator accumulator_;  // session thread only
    std::vector<std::uint8_t> buffer_;        // session thread only
    std::int32_t timeout_ms_ = -1;            // session thread only
    std::int64_t last_data_us_;               // session thread only
    FrameWriter writer_{FrameWriter::SequenceEnd::kWrap};
    std::atomic<bool> silenced_{false};
};

}  // namespace nimbrel::receiver
