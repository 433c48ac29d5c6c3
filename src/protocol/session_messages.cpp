/*
 * Builds and reads the payloads that open a session: HELLO, HELLO_ACK and START. The builders
 * append TLV items, after a marker in the first two, and the readers run a TlvWalker over them.
 * ParseHello walks to the end because it judges the whole payload, while the other two readers
 * return at the first item that fits and leave later bytes unexamined.
 */
#include "protocol/session_messages.h"

#include <algorithm>

#include "protocol/byte_reader.h"
#include "protocol/byte_writer.h"
#include "protocol/identity.h"
#include "protocol/protocol_error.h"
#include "protocol/tlv.h"

namespace nimbrel::protocol {

namespace {

constexpr std::uint16_t kTagCapabilities = 1;
constexpr std::uint16_t kTagProfileByte = 2;
constexpr std::uint16_t kTagDeviceId = 3;
constexpr std::uint16_t kTagDeviceName = 4;
// Tag numbers are scoped to their message: 1 is the capabilities in HELLO and HELLO_ACK but the
// mode here.
constexpr std::uint16_t kTagSessionMode = 1;

bool StartsWithMarker(std::span<const std::uint8_t> payload) {
    // The size test must come first, since std::equal reads as many payload bytes as the marker
    // has.
    return payload.size() >= kHelloMarker.size() &&
           std::equal(kHelloMarker.begin(), kHelloMarker.end(), payload.begin());
}

}  // namespace

std::vector<std::uint8_t> BuildHello(Capabilities capabilities, std::uint8_t profile_byte,
                                     std::string_view device_id, std::string_view device_name) {
    ValidateIdentity(device_id);
    ValidateIdentity(device_name);
    std::vector<std::uint8_t> out;
    // Marker, capabilities item (4 + 8), profile item (4 + 1), then a 4-byte head per string; with
    // both strings empty, 21 of the 29 reserved bytes are used.
    out.reserve(4 + 12 + 5 + 4 + device_id.size() + 4 + device_name.size());
    AppendText(out, kHelloMarker);
    AppendTlvU64(out, kTagCapabilities, capabilities);
    AppendTlvU8(out, kTagProfileByte, profile_byte);
    if (!device_id.empty()) {
        AppendTlvString(out, kTagDeviceId, device_id);
    }
    if (!device_name.empty()) {
        AppendTlvString(out, kTagDeviceName, device_name);
    }
    return out;
}

HelloMessage ParseHello(std::span<const std::uint8_t> payload) {
    if (!StartsWithMarker(payload)) {
        throw ProtocolError("malformed HELLO");
    }
    HelloMessage hello;
    bool has_capabilities = false;
    TlvWalker walker(payload.subspan(kHelloMarker.size()));
    while (const auto item = walker.Next()) {
        // A tag 1 or 2 item of another length is skipped like an unknown tag, so a 4-byte
        // capabilities item leaves has_capabilities false.
        if (item->tag == kTagCapabilities && item->value.size() == 8) {
            hello.capabilities = LoadU64(item->value, 0);
            has_capabilities = true;
        } else if (item->tag == kTagProfileByte && item->value.size() == 1) {
            hello.profile_byte = item->value[0];
        } else if (item->tag == kTagDeviceId) {
            hello.device_id = LoadText(item->value);
        } else if (item->tag == kTagDeviceName) {
            hello.device_name = LoadText(item->value);
        }
    }
    // end() gives a verdict only after Next() has returned nothing; a cut-off tail rejects the
    // message even when the capabilities came before it.
    if (walker.end() != TlvWalkEnd::kComplete || !has_capabilities) {
        throw ProtocolError("malformed HELLO");
    }
    ValidateIdentity(hello.device_id);
    ValidateIdentity(hello.device_name);
    return hello;
}

std::vector<std::uint8_t> BuildHelloAck(Capabilities capabilities) {
    std::vector<std::uint8_t> out;
    out.reserve(4 + 12);
    AppendText(out, kHelloMarker);
    AppendTlvU64(out, kTagCapabilities, capabilities);
    return out;
}

Capabilities ReadHelloAckCapabilities(std::span<const std::uint8_t> payload) {
    if (!StartsWithMarker(payload)) {
        return 0;
    }
    TlvWalker walker(payload.subspan(kHelloMarker.size()));
    while (const auto item = walker.Next()) {
        if (item->tag == kTagCapabilities && item->value.size() == 8) {
            return LoadU64(item->value, 0);
        }
    }
    return 0;
}

std::vector<std::uint8_t> BuildStart(SessionMode mode) {
    std::vector<std::uint8_t> out;
    if (mode != SessionMode::kCast) {
        AppendTlvU8(out, kTagSessionMode, static_cast<std::uint8_t>(mode));
    }
    return out;
}

SessionMode ParseStart(std::span<const std::uint8_t> payload) {
    if (payload.empty()) {
        return SessionMode::kCast;
    }
    TlvWalker walker(payload);
    while (const auto item = walker.Next()) {
        if (item->tag == kTagSessionMode && item->value.size() == 1) {
            return static_cast<SessionMode>(item->value[0]);
        }
    }
    throw ProtocolError("malformed START");
}

}  // namespace nimbrel::protocol
