/*
 * Converts frame headers between their struct and their 32 big-endian wire bytes, and joins a
 * header with its payload. Encoding and decoding both run ValidateHeader, so the two directions
 * accept the same types, signs and payload lengths. The functions keep no state; a rejected header
 * surfaces as a ProtocolError and yields no partial result.
 */
#include "protocol/frame_header.h"

#include <algorithm>

#include "protocol/byte_reader.h"
#include "protocol/byte_writer.h"
#include "protocol/protocol_error.h"

namespace nimbrel::protocol {

namespace {

// Shifting instead of copying memory makes the byte order independent of the host: 0x0102 is
// stored as 01 02.
void StoreU16(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 8);
    out[1] = static_cast<std::uint8_t>(value);
}

void StoreU32(std::uint8_t* out, std::uint32_t value) {
    StoreU16(out, static_cast<std::uint16_t>(value >> 16));
    StoreU16(out + 2, static_cast<std::uint16_t>(value));
}

}  // namespace

void ValidateHeader(const FrameHeader& header) {
    const std::uint16_t type = ToWire(header.type);
    if (!IsKnownType(type)) {
        throw ProtocolError("unknown message type");
    }
    // The decoder casts raw 32-bit and 64-bit words to signed, so a wire value with its top bit
    // set, such as FF FF FF FF for the stream, arrives here as -1.
    if (header.stream < 0 || header.sequence < 0 || header.pts_us < 0) {
        throw ProtocolError("negative stream, sequence, or PTS on the wire");
    }
    // Relies on the type check above, because PayloadLimit gives unknown numbers the default limit
    // instead of refusing them.
    if (header.payload_length > PayloadLimit(type)) {
        throw ProtocolError("payload exceeds per-type limit");
    }
}

std::array<std::uint8_t, kFrameHeaderSize> EncodeHeader(const FrameHeader& header) {
    ValidateHeader(header);
    std::array<std::uint8_t, kFrameHeaderSize> out{};
    std::copy(kFrameMagic.begin(), kFrameMagic.end(), out.begin());
    StoreU16(&out[4], kProtocolVersion);
    StoreU16(&out[6], ToWire(header.type));
    StoreU32(&out[8], header.flags);
    StoreU32(&out[12], static_cast<std::uint32_t>(header.stream));
    StoreU32(&out[16], static_cast<std::uint32_t>(header.sequence));
    // The high half goes first, which makes offsets 20 to 27 one big-endian 64-bit value that
    // LoadU64 reads back.
    const auto pts = static_cast<std::uint64_t>(header.pts_us);
    StoreU32(&out[20], static_cast<std::uint32_t>(pts >> 32));
    StoreU32(&out[24], static_cast<std::uint32_t>(pts));
    StoreU32(&out[28], header.payload_length);
    return out;
}

FrameHeader DecodeHeader(std::span<const std::uint8_t> bytes) {
    // An exact size keeps every fixed offset below inside the span.
    if (bytes.size() != kFrameHeaderSize) {
        throw ProtocolError("header is not 32 bytes");
    }
    if (!std::equal(kFrameMagic.begin(), kFrameMagic.end(), bytes.begin())) {
        throw ProtocolError("bad frame magic");
    }
    if (LoadU16(bytes, 4) != kProtocolVersion) {
        throw ProtocolError("unsupported frame version");
    }
    const std::uint16_t type = LoadU16(bytes, 6);
    if (!IsKnownType(type)) {
        throw ProtocolError("unknown message type");
    }
    FrameHeader header;
    // A reserved number such as 30 passes the check and becomes a MessageType without a named
    // enumerator, so a switch over the result needs a default.
    header.type = static_cast<MessageType>(type);
    header.flags = LoadU32(bytes, 8);
    header.stream = static_cast<std::int32_t>(LoadU32(bytes, 12));
    header.sequence = static_cast<std::int32_t>(LoadU32(bytes, 16));
    header.pts_us = static_cast<std::int64_t>(LoadU64(bytes, 20));
    header.payload_length = LoadU32(bytes, 28);
    ValidateHeader(header);
    return header;
}

std::vector<std::uint8_t> EncodeFrame(const FrameHeader& header,
                                      std::span<const std::uint8_t> payload) {
    if (payload.size() != header.payload_length) {
        throw ProtocolError("payload length does not match header");
    }
    const auto head = EncodeHeader(header);
    std::vector<std::uint8_t> frame;
    frame.reserve(kFrameHeaderSize + payload.size());
    AppendBytes(frame, head);
    AppendBytes(frame, payload);
    return frame;
}

}  // namespace nimbrel::protocol
