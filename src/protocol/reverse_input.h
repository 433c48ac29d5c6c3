#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace nimbrel::protocol {

// REVERSE_INPUT payload (RX->PC), the first 8 bytes (the rest is not read):
//
// | Offset | Width | Field                                                     |
// |--------|-------|-----------------------------------------------------------|
// | 0      | 1     | kind (ReverseInputKind)                                   |
// | 1      | 1     | flags: bit 1 = right button (kind 1)                      |
// | 2      | 2     | x, 0-65535 across the cast display; key code for 7 and 8  |
// | 4      | 2     | y, 0-65535 down the cast display                          |
// | 6      | 2     | wheel, signed, in notches                                 |
//
// Kinds: 1 press (left, or right with the flag) at (x, y); 2 move; 3 and 4
// release at (x, y); 5 move; 6 move and turn the wheel by wheel x 120; 7 key
// down and 8 key up with x as the virtual-key code. Others are ignored.
enum class ReverseInputKind : std::uint8_t {
    kPress = 1,
    kMove = 2,
    kRelease = 3,
    kReleaseAlt = 4,
    kHover = 5,
    kWheel = 6,
    kKeyDown = 7,
    kKeyUp = 8,
};

inline constexpr std::uint8_t kReverseInputRightButton = 0x02;
inline constexpr std::size_t kReverseInputSize = 8;
// One wheel notch in the PC's wheel units.
inline constexpr int kWheelDeltaPerNotch = 120;

struct ReverseInputEvent {
    std::uint8_t kind = 0;
    std::uint8_t flags = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::int16_t wheel = 0;

    bool right_button() const { return (flags & kReverseInputRightButton) != 0; }
    int wheel_delta() const { return wheel * kWheelDeltaPerNotch; }
};

// Receiver side: the 8 bytes.
std::vector<std::uint8_t> BuildReverseInput(const ReverseInputEvent& event);

// Sender side, never throws: nothing for a payload shorter than 8 bytes.
std::optional<ReverseInputEvent> ReadReverseInput(std::span<const std::uint8_t> payload);

}  // namespace nimbrel::protocol
