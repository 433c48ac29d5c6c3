/*
 * Packs one input event into 8 bytes and unpacks it again; kind stays a raw byte, so an unknown
 * one reaches the caller instead of failing here.
 */
#include "protocol/reverse_input.h"

#include "protocol/byte_reader.h"
#include "protocol/byte_writer.h"

namespace nimbrel::protocol {

std::vector<std::uint8_t> BuildReverseInput(const ReverseInputEvent& event) {
    std::vector<std::uint8_t> out;
    out.reserve(kReverseInputSize);
    AppendU8(out, event.kind);
    AppendU8(out, event.flags);
    AppendU16(out, event.x);
    AppendU16(out, event.y);
    // The cast keeps the two's-complement bits: -1 travels as 0xFFFF, and the reader's cast makes
    // it -1 again.
    AppendU16(out, static_cast<std::uint16_t>(event.wheel));
    return out;
}

std::optional<ReverseInputEvent> ReadReverseInput(std::span<const std::uint8_t> payload) {
    if (payload.size() < kReverseInputSize) {
        return std::nullopt;
    }
    ReverseInputEvent event;
    event.kind = payload[0];
    event.flags = payload[1];
    event.x = LoadU16(payload, 2);
    event.y = LoadU16(payload, 4);
    event.wheel = static_cast<std::int16_t>(LoadU16(payload, 6));
    return event;
}

}  // namespace nimbrel::protocol
