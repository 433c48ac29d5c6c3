#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::protocol {

// Remote-control input sent while viewing a receiver's screen. All three are
// sent with header flags 0 and stream 0.

// VIEW_KEY payload (PC->RX), 4 bytes:
//
// | Offset | Width | Field                       |
// |--------|-------|-----------------------------|
// | 0      | 1     | 3, always                   |
// | 1      | 1     | key group                   |
// | 2      | 1     | key code within the group   |
// | 3      | 1     | 1 press, 0 release          |
//
// A key action is sent as a press immediately followed by a release.
struct ViewKey {
    std::uint8_t group = 0;
    std::uint8_t code = 0;
    friend bool operator==(const ViewKey&, const ViewKey&) = default;
};

inline constexpr ViewKey kViewKeyUp{1, 1};
inline constexpr ViewKey kViewKeyDown{1, 2};
inline constexpr ViewKey kViewKeyLeft{1, 3};
inline constexpr ViewKey kViewKeyRight{1, 4};
inline constexpr ViewKey kViewKeyOk{1, 5};
inline constexpr ViewKey kViewKeyBack{1, 6};
inline constexpr ViewKey kViewKeyHome{1, 7};
inline constexpr ViewKey kViewKeyMenu{1, 8};
inline constexpr ViewKey kViewKeyVolumeUp{2, 1};
inline constexpr ViewKey kViewKeyVolumeDown{2, 2};
inline constexpr ViewKey kViewKeyBackspace{6, 1};
inline constexpr ViewKey kViewKeyPageUp{16, 1};
inline constexpr ViewKey kViewKeyPageDown{16, 2};

inline constexpr std::uint8_t kViewKeyMarker = 3;
inline constexpr std::size_t kViewKeySize = 4;

enum class KeyAction : std::uint8_t {
    kRelease = 0,
    kPress = 1,
};

std::vector<std::uint8_t> BuildViewKey(ViewKey key, KeyAction action);

struct ViewKeyMessage {
    ViewKey key;
    KeyAction action = KeyAction::kRelease;
};

// Receiver side. Throws "malformed VIEW_KEY" unless the payload is 4 bytes
// starting with 3 and ending with 0 or 1.
ViewKeyMessage ParseViewKey(std::span<const std::uint8_t> payload);

// VIEW_POINTER payload (PC->RX), 6 bytes:
//
// | Offset | Width | Field                                         |
// |--------|-------|-----------------------------------------------|
// | 0      | 1     | 0, always                                     |
// | 1      | 1     | action: 1 press, 2 move, 3 release            |
// | 2      | 2     | x across the receiver's picture, 0-65535      |
// | 4      | 2     | y down the receiver's picture, 0-65535        |
enum class PointerAction : std::uint8_t {
    kPress = 1,
    kMove = 2,
    kRelease = 3,
};
inline constexpr std::size_t kViewPointerSize = 6;

std::vector<std::uint8_t> BuildViewPointer(PointerAction action, std::uint16_t x, std::uint16_t y);

struct ViewPointerMessage {
    PointerAction action = PointerAction::kMove;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
};

// Receiver side. Throws "malformed VIEW_POINTER" unless the payload is 6 bytes
// starting with 0 with an action of 1 to 3.
ViewPointerMessage ParseViewPointer(std::span<const std::uint8_t> payload);

// VIEW_TEXT payload (PC->RX): the UTF-8 text itself, 1 to 4,096 bytes; the
// sender sends each typed character as its own message.
inline constexpr std::size_t kMaxViewTextSize = 4096;

// Throws "view text must be 1 to 4096 bytes" for any other length.
std::vector<std::uint8_t> BuildViewText(std::string_view text);

// Receiver side; same check.
std::string ParseViewText(std::span<const std::uint8_t> payload);

}  // namespace nimbrel::protocol
