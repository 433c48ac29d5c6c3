/*
 * Turns received bytes into frames and writes outgoing frames to the same transport. Read fills a
 * reused buffer and passes the bytes to the accumulator, which returns the frames they complete.
 */
#include "frame_channel.h"

#include <algorithm>

#include "base/monotonic_clock.h"

namespace nimbrel::receiver {

FrameChannel::FrameChannel(std::unique_ptr<StreamTransport> transport, SentObserver on_sent)
    : transport_(std::move(transport)),
      on_sent_(std::move(on_sent)),
      buffer_(65'536),
      last_data_us_(MonotonicMicros()) {}

std::optional<std::vector<protocol::Frame>> FrameChannel::Read(std::int32_t timeout_ms) {
    timeout_ms = std::max(timeout_ms, 1);
    // The timeout is set on the transport only when it changes; the initial -1 can't equal a
    // clamped value, so the first Read always sets it.
    if (timeout_ms != timeout_ms_) {
        transport_->SetReceiveTimeout(timeout_ms);
        timeout_ms_ = timeout_ms;
    }
    const std::int32_t count = transport_->Receive(buffer_);
    if (count == 0) {
        return std::nullopt;
    }
    // Negative means no data this time: an empty list, unlike the nullopt that marks the end of
    // the stream.
    if (count < 0) {
        return std::vector<protocol::Frame>{};
    }
    last_data_us_ = MonotonicMicros();
    return accumulator_.Append(std::span(buffer_).first(static_cast<std::size_t>(count)));
}

void FrameChannel::Send(protocol::MessageType type, std::span<const std::uint8_t> payload,
                        std::uint32_t flags, std::optional<std::int64_t> pts_us) {
    // Checked before the writer runs, so a silenced frame uses up no sequence number.
    if (silenced_) {
        return;
    }
    const protocol::FrameHeader header = writer_.Write(
        *transport_,
        {.type = type, .flags = flags, .stream = 0, .pts_us = pts_us, .payload = payload});
    if (on_sent_) {
        on_sent_(header);
    }
}

}  // namespace nimbrel::receiver
