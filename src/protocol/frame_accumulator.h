#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/frame_header.h"

namespace nimbrel::protocol {

// Cuts frames out of one received byte stream. Feed it whatever the transport
// returned; it hands back the frames those bytes completed, in arrival order.
//
// Every header is decoded and validated as soon as its 32 bytes are present,
// before its payload has arrived, so an over-limit length is refused without
// buffering the payload. Each received byte is copied once: straight from the
// chunk into the payload vector of its frame, which is sized once from the
// header. Only an incomplete header (fewer than 32 bytes) is held on the side.
//
// Any ProtocolError is fatal to the stream: the owner closes the session and
// never appends again.
class FrameAccumulator {
  public:
    // The largest frame: the 4 MiB video limit plus the header.
    static constexpr std::size_t kMaxFrameSize = kFrameHeaderSize + kVideoPayloadLimit;

    // A chunk may be of any size and complete any number of frames: the limit
    // is on each frame, which its header's validation enforces, so the bytes
    // held between calls never exceed one frame (kMaxFrameSize). A header
    // decode error propagates and the frames completed in this call are lost.
    std::vector<Frame> Append(std::span<const std::uint8_t> chunk);

    // Bytes received that are not yet part of a returned frame.
    std::size_t buffered_bytes() const;

  private:
    std::size_t ConsumeHeaderBytes(std::span<const std::uint8_t> bytes);
    std::size_t ConsumePendingPayload(std::span<const std::uint8_t> bytes,
                                      std::vector<Frame>& frames);

    std::array<std::uint8_t, kFrameHeaderSize> partial_header_{};
    std::size_t partial_header_size_ = 0;
    bool has_pending_ = false;
    Frame pending_;  // header decoded, payload still arriving
};

}  // namespace nimbrel::protocol
