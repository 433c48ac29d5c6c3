/*
 * Keeps outgoing frames in one deque, priority messages ahead of the rest. Push makes room before
 * it inserts, and Pop takes from the front. queued_bytes_ must equal the summed WireSize of the
 * deque, so every insertion and removal adjusts it.
 */
#include "net/outbound_queue.h"

#include <algorithm>
#include <utility>

#include "protocol/frame_header.h"

namespace nimbrel {
namespace {

bool IsNonKeyVideoFrame(const OutboundMessage& message) {
    return message.type == protocol::MessageType::kVideoFrame &&
           (message.flags & protocol::kFlagKeyFrame) == 0;
}

bool IsWithoutPriority(const OutboundMessage& message) {
    return !message.priority;
}

}  // namespace

bool OutboundQueue::Overfull(std::size_t incoming_bytes) const {
    // With 119 messages queued one more fits, with 120 none; a byte total of exactly kMaxBytes
    // still fits.
    return messages_.size() >= kMaxMessages || queued_bytes_ + incoming_bytes > kMaxBytes;
}

template <typename Predicate>
bool OutboundQueue::DropOldest(Predicate matches) {
    const auto found = std::find_if(messages_.begin(), messages_.end(), matches);
    if (found == messages_.end()) {
        return false;
    }
    queued_bytes_ -= found->WireSize();
    messages_.erase(found);
    return true;
}

bool OutboundQueue::Push(OutboundMessage message) {
    const std::size_t incoming = message.WireSize();
    // Checked before any eviction, since even an empty queue could not hold this message.
    if (incoming > kMaxBytes) {
        return false;
    }
    while (Overfull(incoming) && DropOldest(IsNonKeyVideoFrame)) {
    }
    if (message.priority) {
        while (Overfull(incoming) && DropOldest(IsWithoutPriority)) {
        }
    }
    // Messages dropped above stay dropped even when the new one is refused here.
    if (Overfull(incoming)) {
        return false;
    }
    queued_bytes_ += incoming;
    if (message.priority) {
        const auto first_plain =
            std::find_if(messages_.begin(), messages_.end(), IsWithoutPriority);
        messages_.insert(first_plain, std::move(message));
    } else {
        messages_.push_back(std::move(message));
    }
    return true;
}

std::optional<OutboundMessage> OutboundQueue::Pop() {
    if (messages_.empty()) {
        return std::nullopt;
    }
    OutboundMessage front = std::move(messages_.front());
    messages_.pop_front();
    // The payload moved into front, so this subtracts the size Push added.
    queued_bytes_ -= front.WireSize();
    return front;
}

void OutboundQueue::Clear() {
    messages_.clear();
    queued_bytes_ = 0;
}

}  // namespace nimbrel
