/*
 * Encodes and decodes the key, pointer and text input for a viewed receiver. Key and pointer
 * payloads must have their exact size, so trailing bytes are refused, and the action byte is
 * range-checked before it is cast to its enum. Key group and code pass through as they come.
 */
#include "protocol/view_messages.h"

#include "protocol/byte_reader.h"
#include "protocol/byte_writer.h"
#include "protocol/protocol_error.h"

namespace nimbrel::protocol {

namespace {

constexpr std::uint8_t kViewPointerMarker = 0;

// Shared by builder and parser so that both hold the same limit; it counts bytes, so a two-byte
// UTF-8 character uses two.
void CheckViewTextSize(std::size_t size) {
    if (size == 0 || size > kMaxViewTextSize) {
        throw ProtocolError("view text must be 1 to 4096 bytes");
    }
}

}  // namespace

std::vector<std::uint8_t> BuildViewKey(ViewKey key, KeyAction action) {
    return {kViewKeyMarker, key.group, key.code, static_cast<std::uint8_t>(action)};
}

ViewKeyMessage ParseViewKey(std::span<const std::uint8_t> payload) {
    // The size test comes first so that short-circuiting keeps the index 3 read off a shorter
    // payload.
    if (payload.size() != kViewKeySize || payload[0] != kViewKeyMarker || payload[3] > 1) {
        throw ProtocolError("malformed VIEW_KEY");
    }
    return ViewKeyMessage{ViewKey{payload[1], payload[2]}, static_cast<KeyAction>(payload[3])};
}

std::vector<std::uint8_t> BuildViewPointer(PointerAction action, std::uint16_t x, std::uint16_t y) {
    std::vector<std::uint8_t> out;
    out.reserve(kViewPointerSize);
    AppendU8(out, kViewPointerMarker);
    AppendU8(out, static_cast<std::uint8_t>(action));
    AppendU16(out, x);
    AppendU16(out, y);
    return out;
}

ViewPointerMessage ParseViewPointer(std::span<const std::uint8_t> payload) {
    // Action 0 is refused here, whereas in a key message it means release.
    if (payload.size() != kViewPointerSize || payload[0] != kViewPointerMarker || payload[1] < 1 ||
        payload[1] > 3) {
        throw ProtocolError("malformed VIEW_POINTER");
    }
    return ViewPointerMessage{static_cast<PointerAction>(payload[1]), LoadU16(payload, 2),
                              LoadU16(payload, 4)};
}

std::vector<std::uint8_t> BuildViewText(std::string_view text) {
    CheckViewTextSize(text.size());
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::string ParseViewText(std::span<const std::uint8_t> payload) {
    CheckViewTextSize(payload.size());
    return LoadText(payload);
}

}  // namespace nimbrel::protocol
