/*
 * Turns a frame into header and payload bytes and hands them to the transport while holding the
 * writer's mutex. Write waits for that mutex as long as needed, WriteLast for a limited time; both
 * then go through WriteLocked, which checks the frame, takes the sequence number and sends. The
 * sequence count carries on across frames until Restart.
 */
#include "net/frame_writer.h"

#include <thread>
#include <vector>

#include "base/monotonic_clock.h"
#include "protocol/message_type.h"
#include "protocol/protocol_error.h"

namespace nimbrel {
namespace {

// Frames up to this payload size go out as one write of header and payload.
constexpr std::size_t kCoalesceBytes = 16384;
constexpr std::int32_t kLastSequence = 0x7FFFFFFF;

}  // namespace

protocol::FrameHeader FrameWriter::Write(StreamTransport& transport, const Frame& frame) {
    MutexLock lock(mutex_);
    return WriteLocked(transport, frame);
}

bool FrameWriter::WriteLast(StreamTransport& transport, const Frame& frame) {
    // Polled rather than std::timed_mutex: GCC 12's ThreadSanitizer does not
    // follow pthread_mutex_clocklock and reports its unlock as a fault. This
    // runs once per stream, for at most kLastWriteWaitMs.
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kLastWriteWaitMs);
    while (!mutex_.try_lock()) {
        if (std::chrono::steady_clock::now() >= give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Takes over the lock that try_lock already holds, so that it is released on the way out.
    MutexLock lock(mutex_, std::adopt_lock);
    try {
        transport.SetSendTimeout(kLastWriteWaitMs);
        WriteLocked(transport, frame);
        return true;
    } catch (const std::exception&) {
        return false;  // the stream is ending anyway
    }
}

void FrameWriter::Restart() {
    MutexLock lock(mutex_);
    // Also revives a writer whose numbers ran out, as it replaces the -1.
    next_sequence_ = 0;
}

protocol::FrameHeader FrameWriter::WriteLocked(StreamTransport& transport, const Frame& frame) {
    if (frame.payload.size() > protocol::PayloadLimit(protocol::ToWire(frame.type))) {
        throw protocol::ProtocolError("outbound payload exceeds type limit");
    }
    if (next_sequence_ < 0) {
        throw protocol::ProtocolError("sequence exhausted");
    }
    protocol::FrameHeader header;
    header.type = frame.type;
    header.flags = frame.flags;
    header.stream = frame.stream;
    header.sequence = next_sequence_;
    header.pts_us = frame.pts_us.value_or(MonotonicMicros());
    header.payload_length = static_cast<std::uint32_t>(frame.payload.size());
    const auto head = protocol::EncodeHeader(header);
    // Incrementing 2147483647 would overflow. That number is still sent; after it kWrap continues
    // with 0, while kFail stores -1 and the next call throws.
    if (next_sequence_ < kLastSequence) {
        ++next_sequence_;
    } else {
        next_sequence_ = end_ == SequenceEnd::kWrap ? 0 : -1;
    }
    // A payload of 16384 bytes is copied behind its header for a single Send; one of 16385 goes
    // out in two, without the copy.
    if (frame.payload.size() <= kCoalesceBytes) {
        std::vector<std::uint8_t> bytes;
        bytes.reserve(head.size() + frame.payload.size());
        bytes.insert(bytes.end(), head.begin(), head.end());
        bytes.insert(bytes.end(), frame.payload.begin(), frame.payload.end());
        transport.Send(bytes);
    } else {
        transport.Send(head);
        transport.Send(frame.payload);
    }
    return header;
}

}  // namespace nimbrel
