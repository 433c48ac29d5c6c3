#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::protocol {

// Builders return a payload or throw ProtocolError. Read* functions are the
// sender's readers of receiver messages: they never throw and report an unusable
// payload as a neutral value. Parse* functions are the receiver's readers of
// sender messages: they throw ProtocolError on anything malformed.

// A 64-bit capability mask, carried by HELLO (the sender's) and HELLO_ACK (the
// receiver's).
using Capabilities = std::uint64_t;

// Capability masks announced in HELLO.
inline constexpr Capabilities kCastCapabilities = 0x1200F;                  // bits 0-3, 13, 16
inline constexpr Capabilities kCastCapabilitiesWithReverseInput = 0xD200F;  // plus 18, 19
inline constexpr Capabilities kScreenViewCapabilities = 0x10009;            // bits 0, 3, 16
inline constexpr Capabilities kContentCapabilities = 0x10090;               // bits 4, 7, 16

// Bits of the receiver's HELLO_ACK mask that the sender acts on. A mask of 0
// counts as accepting both photos and documents.
inline constexpr Capabilities kReceiverSupportsScreenView = 0x800;  // bit 11
inline constexpr Capabilities kReceiverAcceptsPhotos = 0x10;        // bit 4
inline constexpr Capabilities kReceiverAcceptsDocuments = 0x80;     // bit 7

// The one-byte HELLO value (tag 2) this system always sends.
inline constexpr std::uint8_t kHelloProfileByte = 4;

// HELLO and HELLO_ACK payloads both start with these 4 ASCII bytes.
inline constexpr std::string_view kHelloMarker = "NBQ1";

// HELLO payload (PC->RX):
//
// | Bytes | Content                                               | Presence          |
// |-------|-------------------------------------------------------|-------------------|
// | 4     | "NBQ1"                                                | always            |
// | 4 + 8 | TLV tag 1, length 8: capabilities (high word first)   | always            |
// | 4 + 1 | TLV tag 2, length 1: profile byte (always 4)          | always            |
// | 4 + n | TLV tag 3: device id, UTF-8                           | only if not empty |
// | 4 + n | TLV tag 4: device name, UTF-8                         | only if not empty |
//
// Both strings are identity strings (identity.h) and are checked even when
// empty: "identity must be valid UTF-8 of at most 128 bytes".
std::vector<std::uint8_t> BuildHello(Capabilities capabilities, std::uint8_t profile_byte,
                                     std::string_view device_id, std::string_view device_name);

struct HelloMessage {
    Capabilities capabilities = 0;
    std::uint8_t profile_byte = 0;
    std::string device_id;
    std::string device_name;
};

// Receiver side. Throws "malformed HELLO" (no marker, broken item, no
// capabilities item) or the identity text. Unknown tags are skipped; a later
// item of a known tag replaces an earlier one.
HelloMessage ParseHello(std::span<const std::uint8_t> payload);

// HELLO_ACK payload (RX->PC): "NBQ1", then TLV items; tag 1 with length 8 is the
// receiver's capability mask, other items are skipped.
std::vector<std::uint8_t> BuildHelloAck(Capabilities capabilities);

// The first tag-1 item of length 8; 0 when the marker is missing, an item runs
// past the end before it, or there is none.
Capabilities ReadHelloAckCapabilities(std::span<const std::uint8_t> payload);

// START payload (PC->RX): empty for kCast; otherwise one TLV item, tag 1,
// length 1, the mode (00 01 00 01 02 for content, 00 01 00 01 04 for view).
enum class SessionMode : std::uint8_t {
    kCast = 1,
    kContent = 2,
    kScreenView = 4,
};

std::vector<std::uint8_t> BuildStart(SessionMode mode);

// Receiver side: empty means kCast; otherwise the first tag-1 item of length 1.
// Throws "malformed START".
SessionMode ParseStart(std::span<const std::uint8_t> payload);

}  // namespace nimbrel::protocol
