/*
 * Carries protocol frames over a transport. Outgoing frames go through writer_; incoming bytes
 * pass from Read into accumulator_, which yields the completed frames. ReceiveBefore keeps surplus
 * frames in pending_, and TakePending hands them to the next reader, which must collect them
 * because Read itself never looks there.
 */
#include "net/control_channel.h"

#include <stdexcept>
#include <utility>

namespace nimbrel {
namespace {

constexpr std::size_t kHandshakeReadSize = 16'384;

}  // namespace

ControlChannel::ControlChannel(std::unique_ptr<StreamTransport> transport,
                               std::int32_t write_timeout_ms)
    : transport_(std::move(transport)) {
    // Dereferenced unchecked, so the transport must not be null.
    transport_->SetSendTimeout(write_timeout_ms);
}

void ControlChannel::SendFrame(protocol::MessageType type, std::uint32_t flags, std::int32_t stream,
                               std::span<const std::uint8_t> payload) {
    writer_.Write(*transport_, {.type = type,
                                .flags = flags,
                                .stream = stream,
                                .pts_us = std::nullopt,
                                .payload = payload});
}

bool ControlChannel::SendLastFrame(protocol::MessageType type) {
    return writer_.WriteLast(
        *transport_,
        {.type = type, .flags = 0, .stream = 0, .pts_us = std::nullopt, .payload = {}});
}

protocol::Frame ControlChannel::ReceiveBefore(std::chrono::steady_clock::time_point deadline) {
    // One read can complete several frames or none, hence the loop; extra frames serve later calls
    // without a read.
    while (pending_.empty()) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast truncates, so 0.6 ms left counts as expired and a zero timeout is never set.
        if (remaining.count() < 1) {
            throw std::runtime_error("receiver did not answer in time");
        }
        // Set again before each read, so a trickle of partial data cannot stretch the deadline.
        transport_->SetReceiveTimeout(static_cast<std::int32_t>(remaining.count()));
        std::vector<protocol::Frame> frames;
        if (Read(kHandshakeReadSize, frames) == ReadResult::kPeerClosed) {
            throw std::runtime_error("receiver closed the connection");
        }
        for (auto& frame : frames) {
            pending_.push_back(std::move(frame));
        }
    }
    protocol::Frame frame = std::move(pending_.front());
    pending_.pop_front();
    return frame;
}

ControlChannel::ReadResult ControlChannel::Read(std::size_t max_bytes,
                                                std::vector<protocol::Frame>& frames) {
    read_buffer_.resize(max_bytes);
    const std::int32_t count = transport_->Receive(read_buffer_);
    if (count == 0) {
        return ReadResult::kPeerClosed;
    }
    // A negative count means no data in time; real failures arrive as exceptions.
    if (count < 0) {
        return ReadResult::kTimedOut;
    }
    for (auto& frame :
         accumulator_.Append(std::span(read_buffer_).first(static_cast<std::size_t>(count)))) {
        frames.push_back(std::move(frame));
    }
    return ReadResult::kFrames;
}

std::deque<protocol::Frame> ControlChannel::TakePending() {
    // Leaves pending_ empty, so no frame is handed out twice.
    return std::exchange(pending_, {});
}

}  // namespace nimbrel
