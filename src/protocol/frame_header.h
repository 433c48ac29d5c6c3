#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/message_type.h"

namespace nimbrel::protocol {

// Frame header, 32 bytes, big-endian:
//
// | Offset | Width | Field          | Rule                                  |
// |--------|-------|----------------|---------------------------------------|
// | 0      | 4     | magic          | ASCII "NMBR"                          |
// | 4      | 2     | version        | 1 (bytes 00 01)                       |
// | 6      | 2     | type           | a catalogue number (message_type.h)   |
// | 8      | 4     | flags          | meaning depends on the type           |
// | 12     | 4     | stream         | signed, not negative                  |
// | 16     | 4     | sequence       | signed, not negative                  |
// | 20     | 8     | pts            | signed, not negative; microseconds    |
// | 28     | 4     | payload length | at most PayloadLimit(type)            |
//
// The payload follows immediately.
inline constexpr std::size_t kFrameHeaderSize = 32;
inline constexpr std::array<std::uint8_t, 4> kFrameMagic = {'N', 'M', 'B', 'R'};
inline constexpr std::uint16_t kProtocolVersion = 1;

// Flag values of the header, by type.
inline constexpr std::uint32_t kFlagKeyFrame = 0x1;   // VIDEO_FRAME: bit 0 marks a key frame
inline constexpr std::uint32_t kFlagConfig = 0x2;     // VIDEO_CONFIG and AUDIO_CONFIG
inline constexpr std::uint32_t kFlagLastChunk = 0x4;  // the CONTENT_CHUNK that ends the content

struct FrameHeader {
    MessageType type = MessageType::kHello;
    std::uint32_t flags = 0;
    std::int32_t stream = 0;
    std::int32_t sequence = 0;
    std::int64_t pts_us = 0;
    std::uint32_t payload_length = 0;
};

struct Frame {
    FrameHeader header;
    std::vector<std::uint8_t> payload;
};

// Throws ProtocolError: "unknown message type", "negative stream, sequence, or
// PTS on the wire", "payload exceeds per-type limit" (checked in that order).
void ValidateHeader(const FrameHeader& header);

// Validates, then returns the 32 header bytes.
std::array<std::uint8_t, kFrameHeaderSize> EncodeHeader(const FrameHeader& header);

// Decodes and validates exactly 32 bytes. Throws ProtocolError: "header is not
// 32 bytes", "bad frame magic", "unsupported frame version", then the
// ValidateHeader texts.
FrameHeader DecodeHeader(std::span<const std::uint8_t> bytes);

// Header then payload in one vector. Throws "payload length does not match
// header" when header.payload_length differs from payload.size(), then the
// ValidateHeader texts.
std::vector<std::uint8_t> EncodeFrame(const FrameHeader& header,
                                      std::span<const std::uint8_t> payload);

}  // namespace nimbrel::protocol
