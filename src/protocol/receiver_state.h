#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace nimbrel::protocol {

// RECEIVER_STATE payload (RX->PC), at least 6 bytes:
//
// | Offset | Width | Field                                          |
// |--------|-------|------------------------------------------------|
// | 0      | 1     | receiver's own state byte, not read            |
// | 1      | 1     | bit 0: the receiver wants audio                |
// | 2      | 2     | first value, passed on uninterpreted           |
// | 4      | 2     | second value, passed on uninterpreted          |
// | 6      | rest  | not read                                       |
inline constexpr std::size_t kReceiverStateSize = 6;

struct ReceiverState {
    bool wants_audio = false;
    std::uint16_t first_value = 0;
    std::uint16_t second_value = 0;
};

// Receiver side: 6 bytes, the state byte first.
std::vector<std::uint8_t> BuildReceiverState(const ReceiverState& state,
                                             std::uint8_t state_byte = 0);

// Sender side, never throws: nothing for a payload shorter than 6 bytes.
std::optional<ReceiverState> ReadReceiverState(std::span<const std::uint8_t> payload);

}  // namespace nimbrel::protocol
