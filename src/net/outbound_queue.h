#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "protocol/message_type.h"

namespace nimbrel {

// One frame waiting for the link's sending thread.
struct OutboundMessage {
    protocol::MessageType type = protocol::MessageType::kPing;
    std::uint32_t flags = 0;
    std::int64_t pts_us = 0;
    std::vector<std::uint8_t> payload;
    // Configurations, PING, PONG and key frames: they overtake queued media.
    bool priority = false;

    // What the message counts against the byte budget: payload plus frame header.
    std::size_t WireSize() const { return payload.size() + kHeaderBytes; }
    static constexpr std::size_t kHeaderBytes = 32;
};

// The link's send queue with its congestion policy. At most 120 messages and
// 8 MiB (payloads plus headers). When a new message does not fit:
//   1. the oldest non-key video frames are dropped, one at a time, until it fits;
//   2. a priority message may then also push out the oldest non-priority
//      messages (audio, then whatever media is left);
//   3. if it still does not fit, the new message is refused.
// Priority messages go in just before the first non-priority message, so they
// keep their order among themselves and overtake queued media.
//
// Not thread-safe: the owner guards it with its own mutex.
class OutboundQueue {
  public:
    static constexpr std::size_t kMaxMessages = 120;
    static constexpr std::size_t kMaxBytes = 8 * 1024 * 1024;

    // Takes the message and returns true, or refuses it (false).
    bool Push(OutboundMessage message);
    std::optional<OutboundMessage> Pop();
    void Clear();

    bool empty() const { return messages_.empty(); }
    std::size_t size() const { return messages_.size(); }
    std::size_t queued_bytes() const { return queued_bytes_; }
    const std::deque<OutboundMessage>& messages() const { return messages_; }

  private:
    bool Overfull(std::size_t incoming_bytes) const;
    // Removes the first message that matches; false when there is none.
    template <typename Predicate>
    bool DropOldest(Predicate matches);

    std::deque<OutboundMessage> messages_;
    std::size_t queued_bytes_ = 0;
};

}  // namespace nimbrel
