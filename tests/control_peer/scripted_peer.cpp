/*
 * Turns the byte stream of a connection into frames for a test script, and the script's frames
 * back into bytes. Received bytes pass through the accumulator, and one read may complete several
 * frames; these queue in pending_ and are handed out one per call before anything more is read.
 */
#include "control_peer/scripted_peer.h"

#include <exception>
#include <utility>

namespace nimbrel::test {

ScriptedPeer::ScriptedPeer(std::unique_ptr<StreamTransport> transport)
    : transport_(std::move(transport)) {}

std::optional<protocol::Frame> ScriptedPeer::Next(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<std::uint8_t> buffer(65'536);
    while (pending_.empty() && !peer_closed_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Less than a millisecond left truncates to 0 and counts as a time-out, so Receive never
        // runs with a timeout of 0.
        if (left.count() < 1) {
            return std::nullopt;
        }
        transport_->SetReceiveTimeout(static_cast<std::int32_t>(left.count()));
        std::int32_t count = 0;
        try {
            count = transport_->Receive(buffer);
        } catch (const std::exception&) {
            count = 0;  // reset by the sender or closed by the test
        }
        // A negative count matches neither branch, so the loop tries again until the deadline.
        if (count == 0) {
            peer_closed_ = true;
        } else if (count > 0) {
            for (auto& frame :
                 accumulator_.Append(std::span(buffer).first(static_cast<std::size_t>(count)))) {
                pending_.push_back(std::move(frame));
            }
        }
    }
    if (pending_.empty()) {
        return std::nullopt;
    }
    protocol::Frame frame = std::move(pending_.front());
    pending_.pop_front();
    return frame;
}

std::optional<protocol::Frame> ScriptedPeer::NextNonPing(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // One deadline covers all skipped frames: with 1000 ms, a PING after 300 ms leaves about
        // 700 ms. Once it has passed, Next can still return a queued frame.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        auto frame = Next(left);
        if (!frame || (frame->header.type != protocol::MessageType::kPing &&
                       frame->header.type != protocol::MessageType::kPong)) {
            return frame;
        }
    }
}

std::vector<std::uint8_t> ScriptedPeer::Encode(protocol::MessageType type,
                                               std::span<const std::uint8_t> payload,
                                               std::uint32_t flags, std::int32_t stream) {
    protocol::FrameHeader header;
    header.type = type;
    header.flags = flags;
    header.stream = stream;
    header.payload_length = static_cast<std::uint32_t>(payload.size());
    return protocol::EncodeFrame(header, payload);
}

void ScriptedPeer::Send(protocol::MessageType type, std::span<const std::uint8_t> payload,
                        std::uint32_t flags, std::int32_t stream) {
    transport_->Send(Encode(type, payload, flags, stream));
}

void ScriptedPeer::SendTogether(const std::vector<std::vector<std::uint8_t>>& frames) {
    // Joined into one buffer first, because separate Send calls could reach the other side as
    // separate reads.
    std::vector<std::uint8_t> bytes;
    for (const auto& frame : frames) {
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    transport_->Send(bytes);
}

}  // namespace nimbrel::test
