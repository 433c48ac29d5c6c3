/*
 * Answers which message numbers are valid on the wire, how large their payloads may be and what
 * error texts call them, working on raw numbers because some valid ones have no enumerator.
 */
#include "protocol/message_type.h"

namespace nimbrel::protocol {

// A new message type outside these ranges must be added here too, or ValidateHeader rejects its
// frames in both directions.
bool IsKnownType(std::uint16_t type) {
    return (type >= 1 && type <= 4) || type == 10 || type == 11 || type == 20 || type == 21 ||
           (type >= 30 && type <= 32) || type == 40 || type == 41 || type == 50 || type == 51 ||
           (type >= 60 && type <= 75);
}

std::uint32_t PayloadLimit(std::uint16_t type) {
    switch (type) {
        case 10:
        case 11:
            return kVideoPayloadLimit;
        case 20:
        case 21:
            return kAudioPayloadLimit;
        // 73 is a reserved number, so it appears as a literal without an enumerator.
        case 62:
        case 73:
            return kContentChunkPayloadLimit;
        default:
            return kDefaultPayloadLimit;
    }
}

std::string_view MessageTypeName(std::uint16_t type) {
    switch (type) {
        // ToWire is constexpr, which is what allows it in a case label.
        case ToWire(MessageType::kHelloAck):
            return "HELLO_ACK";
        case ToWire(MessageType::kStartAck):
            return "START_ACK";
        case ToWire(MessageType::kStop):
            return "STOP";
        case ToWire(MessageType::kError):
            return "ERROR";
        default:
            return "other";
    }
}

}  // namespace nimbrel::protocol
