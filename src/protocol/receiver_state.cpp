/*
 * Converts the receiver's state report to and from its 6-byte payload; the reader drops the state
 * byte, so a round trip keeps only the audio flag and the two values.
 */
#include "protocol/receiver_state.h"

#include "protocol/byte_reader.h"
#include "protocol/byte_writer.h"

namespace nimbrel::protocol {

std::vector<std::uint8_t> BuildReceiverState(const ReceiverState& state, std::uint8_t state_byte) {
    std::vector<std::uint8_t> out;
    out.reserve(kReceiverStateSize);
    AppendU8(out, state_byte);
    AppendU8(out, state.wants_audio ? 1 : 0);
    AppendU16(out, state.first_value);
    AppendU16(out, state.second_value);
    return out;
}

std::optional<ReceiverState> ReadReceiverState(std::span<const std::uint8_t> payload) {
    if (payload.size() < kReceiverStateSize) {
        return std::nullopt;
    }
    ReceiverState state;
    // Bit 0 alone decides: 0x03 reads as true and 0x02 as false.
    state.wants_audio = (payload[1] & 0x01) != 0;
    state.first_value = LoadU16(payload, 2);
    state.second_value = LoadU16(payload, 4);
    return state;
}

}  // namespace nimbrel::protocol
