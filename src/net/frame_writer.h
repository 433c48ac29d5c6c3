#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "base/mutex.h"
#include "net/stream_transport.h"
#include "protocol/frame_header.h"

namespace nimbrel {

// Writes whole frames onto a stream, one at a time, for every session of both
// ends. The sequence number and the time stamp are taken under the same lock
// that writes the frame, so that a receiver sees the numbers rise by one and
// the time stamps never go back, whichever threads write.
//
// Threads: Write and WriteLast from any thread; the writer's mutex is held for
// the whole write of one frame and for nothing else. A write that cannot get
// its bytes out ends by the transport's send time-out; WriteLast never waits
// long behind such a write, so that stopping cannot hang on a peer that
// stopped reading.
class FrameWriter {
  public:
    // What follows sequence number 2^31 - 1: 0 again, or "sequence exhausted".
    enum class SequenceEnd { kWrap, kFail };

    struct Frame {
        protocol::MessageType type = protocol::MessageType::kPing;
        std::uint32_t flags = 0;
        std::int32_t stream = 0;
        std::optional<std::int64_t> pts_us;  // nothing: the monotonic clock at the write
        std::span<const std::uint8_t> payload;
    };

    // How long WriteLast waits for a write in progress, and then for its own
    // bytes to go out.
    static constexpr std::int32_t kLastWriteWaitMs = 500;

    explicit FrameWriter(SequenceEnd end) : end_(end) {}
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // Writes the frame and returns its header. Throws ProtocolError "outbound
    // payload exceeds type limit" (before taking a number) or "sequence
    // exhausted", and the transport's errors.
    protocol::FrameHeader Write(StreamTransport& transport, const Frame& frame) EXCLUDES(mutex_);

    // The last frame of a stream that is being closed (STOP): written unless
    // another write holds the writer for longer than kLastWriteWaitMs, with
    // the transport's send time-out cut to kLastWriteWaitMs, as the stream
    // ends after it. True when it went out; never throws.
    bool WriteLast(StreamTransport& transport, const Frame& frame) EXCLUDES(mutex_);

    // The next frame is numbered 0 again (a new connection).
    void Restart() EXCLUDES(mutex_);

  private:
    protocol::FrameHeader WriteLocked(StreamTransport& transport, const Frame& frame)
        REQUIRES(mutex_);

    const SequenceEnd end_;
    Mutex mutex_;
    std::int32_t next_sequence_ GUARDED_BY(mutex_) = 0;  // -1 once exhausted
};

}  // namespace nimbrel
