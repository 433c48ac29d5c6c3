/*
 * Turns a byte stream that arrives in arbitrary chunks into whole frames. Append alternates
 * between collecting a header and collecting the payload it announces. Between calls the object
 * holds either an incomplete header or a pending frame with its payload so far, never both, so the
 * next chunk resumes where the last one ended. Chunks must therefore arrive in stream order.
 */
#include "protocol/frame_accumulator.h"

#include <algorithm>

#include "protocol/protocol_error.h"

namespace nimbrel::protocol {

std::size_t FrameAccumulator::buffered_bytes() const {
    // At most one term is non-zero. A pending frame counts its decoded header in full: with 10
    // payload bytes in, the result is 32 + 10 = 42.
    return partial_header_size_ + (has_pending_ ? kFrameHeaderSize + pending_.payload.size() : 0);
}

std::vector<Frame> FrameAccumulator::Append(std::span<const std::uint8_t> chunk) {
    std::vector<Frame> frames;
    std::size_t pos = 0;
    while (true) {
        if (has_pending_) {
            pos += ConsumePendingPayload(chunk.subspan(pos), frames);
            if (has_pending_) {
                break;  // the chunk is used up inside this payload
            }
        }
        const auto rest = chunk.subspan(pos);
        FrameHeader header;
        if (partial_header_size_ == 0 && rest.size() >= kFrameHeaderSize) {
            header = DecodeHeader(rest.first(kFrameHeaderSize));
            pos += kFrameHeaderSize;
        } else {
            // With 20 header bytes held, this takes at most 12 more. An empty rest takes none,
            // which ends the loop at a frame boundary.
            pos += ConsumeHeaderBytes(rest);
            if (partial_header_size_ < kFrameHeaderSize) {
                break;
            }
            header = DecodeHeader(partial_header_);
            partial_header_size_ = 0;
        }
        const auto body = chunk.subspan(pos);
        // A zero-length payload passes even with no bytes left, so such a frame is never left
        // pending.
        if (body.size() >= header.payload_length) {
            const auto payload = body.first(header.payload_length);
            frames.push_back(Frame{header, {payload.begin(), payload.end()}});
            pos += header.payload_length;
        } else {
            // No payload byte is copied here; the next pass stores the rest of the chunk through
            // ConsumePendingPayload and then breaks.
            pending_.header = header;
            pending_.payload.clear();
            pending_.payload.reserve(header.payload_length);
            has_pending_ = true;
        }
    }
    return frames;
}

std::size_t FrameAccumulator::ConsumeHeaderBytes(std::span<const std::uint8_t> bytes) {
    const std::size_t take = std::min(kFrameHeaderSize - partial_header_size_, bytes.size());
    std::copy_n(bytes.begin(), take, partial_header_.begin() + partial_header_size_);
    partial_header_size_ += take;
    return take;
}

std::size_t FrameAccumulator::ConsumePendingPayload(std::span<const std::uint8_t> bytes,
                                                    std::vector<Frame>& frames) {
    const std::size_t missing = pending_.header.payload_length - pending_.payload.size();
    const std::size_t take = std::min(missing, bytes.size());
    pending_.payload.insert(pending_.payload.end(), bytes.begin(), bytes.begin() + take);
    if (take == missing) {
        frames.push_back(std::move(pending_));
        pending_ = Frame{};
        has_pending_ = false;
    }
    return take;
}

}  // namespace nimbrel::protocol
