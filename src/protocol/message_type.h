#pragma once

#include <cstdint>
#include <string_view>

namespace nimbrel::protocol {

// Message catalogue: the type field of the frame header.
// PC = this sender, RX = a receiver.
//
// | Type  | Name             | Direction                     | Payload limit |
// |-------|------------------|-------------------------------|---------------|
// | 1     | HELLO            | PC->RX                        | 65,536        |
// | 2     | HELLO_ACK        | RX->PC                        | 65,536        |
// | 3     | START            | PC->RX                        | 65,536        |
// | 4     | START_ACK        | RX->PC                        | 65,536        |
// | 10    | VIDEO_CONFIG     | PC->RX cast, RX->PC view      | 4,194,304     |
// | 11    | VIDEO_FRAME      | as VIDEO_CONFIG               | 4,194,304     |
// | 20    | AUDIO_CONFIG     | PC->RX                        | 262,144       |
// | 21    | AUDIO_FRAME      | PC->RX                        | 262,144       |
// | 30    | reserved         | -                             | 65,536        |
// | 31    | KEYFRAME_REQUEST | RX->PC cast, PC->RX view      | 65,536        |
// | 32    | RECEIVER_STATE   | RX->PC                        | 65,536        |
// | 40/41 | PING / PONG      | both                          | 65,536        |
// | 50    | STOP             | both                          | 65,536        |
// | 51    | ERROR            | RX->PC                        | 65,536        |
// | 60    | CONTENT_OFFER    | PC->RX                        | 65,536        |
// | 61    | CONTENT_RESULT   | RX->PC                        | 65,536        |
// | 62    | CONTENT_CHUNK    | PC->RX                        | 1,048,600     |
// | 63-69 | reserved         | -                             | 65,536        |
// | 70    | VIEW_KEY         | PC->RX                        | 65,536        |
// | 71    | VIEW_POINTER     | PC->RX                        | 65,536        |
// | 72    | VIEW_TEXT        | PC->RX                        | 65,536        |
// | 73    | reserved         | -                             | 1,048,600     |
// | 74    | reserved         | -                             | 65,536        |
// | 75    | REVERSE_INPUT    | RX->PC                        | 65,536        |
//
// Every other number is not a valid type. The reserved numbers are valid on the
// wire but are never sent and are dropped on arrival.
enum class MessageType : std::uint16_t {
    kHello = 1,
    kHelloAck = 2,
    kStart = 3,
    kStartAck = 4,
    kVideoConfig = 10,
    kVideoFrame = 11,
    kAudioConfig = 20,
    kAudioFrame = 21,
    kKeyframeRequest = 31,
    kReceiverState = 32,
    kPing = 40,
    kPong = 41,
    kStop = 50,
    kError = 51,
    kContentOffer = 60,
    kContentResult = 61,
    kContentChunk = 62,
    kViewKey = 70,
    kViewPointer = 71,
    kViewText = 72,
    kReverseInput = 75,
};

inline constexpr std::uint32_t kDefaultPayloadLimit = 65'536;
inline constexpr std::uint32_t kVideoPayloadLimit = 4'194'304;
inline constexpr std::uint32_t kAudioPayloadLimit = 262'144;
inline constexpr std::uint32_t kContentChunkPayloadLimit = 1'048'600;

// True for the numbers of the catalogue above, reserved ones included.
bool IsKnownType(std::uint16_t type);

// The largest payload length a header of this type may announce.
std::uint32_t PayloadLimit(std::uint16_t type);

// Name used in session error texts: "HELLO_ACK", "START_ACK", "STOP", "ERROR",
// and "other" for every other type.
std::string_view MessageTypeName(std::uint16_t type);

constexpr std::uint16_t ToWire(MessageType type) {
    return static_cast<std::uint16_t>(type);
}

}  // namespace nimbrel::protocol
