/*
 * Converts discovery messages to and from datagrams made of a fixed head, the device name and TLV
 * items that may hold a fingerprint. CheckMessage guards both directions: encoding runs it before
 * writing anything, decoding runs it last, when all fields are known. Decoding works front to
 * back, because the name's length decides where the items begin.
 */
#include "protocol/discovery_message.h"

#include <algorithm>

#include "protocol/byte_reader.h"
#include "protocol/byte_writer.h"
#include "protocol/frame_header.h"
#include "protocol/identity.h"
#include "protocol/protocol_error.h"
#include "protocol/tlv.h"

namespace nimbrel::protocol {

namespace {

constexpr std::uint16_t kTagFingerprint = 1;

void CheckMessage(const DiscoveryMessage& message) {
    if (message.kind != DiscoveryKind::kDiscover && message.kind != DiscoveryKind::kAnnounce) {
        throw ProtocolError("unknown discovery kind");
    }
    ValidateIdentity(message.device_name);
    if (message.kind == DiscoveryKind::kDiscover) {
        // A DISCOVER may have an empty name or the marker, nothing else. ANNOUNCE messages skip
        // this whole block, so they may carry a port, a name and a fingerprint.
        if (message.port != 0 ||
            (!message.device_name.empty() && message.device_name != kDiscoverMarker)) {
            throw ProtocolError("DISCOVER must not advertise a receiver");
        }
        if (!message.fingerprint.empty()) {
            throw ProtocolError("DISCOVER must not carry a fingerprint");
        }
    }
    if (message.fingerprint.size() > kMaxFingerprintSize) {
        throw ProtocolError("fingerprint too long");
    }
}

}  // namespace

// Fills the fields so that CheckMessage accepts them: port 0, the marker as the name and no
// fingerprint.
DiscoveryMessage MakeDiscover(std::uint64_t nonce) {
    return DiscoveryMessage{DiscoveryKind::kDiscover, nonce, 0, std::string(kDiscoverMarker), {}};
}

std::vector<std::uint8_t> EncodeDiscovery(const DiscoveryMessage& message) {
    CheckMessage(message);
    std::vector<std::uint8_t> out;
    out.reserve(kDiscoveryHeadSize + message.device_name.size() + 4 + message.fingerprint.size());
    AppendBytes(out, kFrameMagic);
    AppendU16(out, kProtocolVersion);
    AppendU16(out, static_cast<std::uint16_t>(message.kind));
    AppendU64(out, message.nonce);
    AppendU16(out, message.port);
    AppendU16(out, static_cast<std::uint16_t>(message.device_name.size()));
    AppendText(out, message.device_name);
    if (!message.fingerprint.empty()) {
        AppendTlvString(out, kTagFingerprint, message.fingerprint);
    }
    return out;
}

DiscoveryMessage DecodeDiscovery(std::span<const std::uint8_t> datagram) {
    // The size test must come first, since the magic comparison and the version read do not check
    // bounds.
    if (datagram.size() < kDiscoveryHeadSize ||
        !std::equal(kFrameMagic.begin(), kFrameMagic.end(), datagram.begin()) ||
        LoadU16(datagram, 4) != kProtocolVersion) {
        throw ProtocolError("invalid discovery prefix");
    }
    DiscoveryMessage message;
    // Any 16-bit value gets through this cast; CheckMessage at the end refuses kinds other than
    // the two known ones.
    message.kind = static_cast<DiscoveryKind>(LoadU16(datagram, 6));
    message.nonce = LoadU64(datagram, 8);
    message.port = LoadU16(datagram, 16);
    const std::size_t name_size = LoadU16(datagram, 18);
    // The prefix check ensures that this subtraction cannot wrap. If 10 bytes follow the head, a
    // claimed name length of 11 is refused before subspan would run past the datagram.
    if (name_size > kMaxIdentitySize || name_size > datagram.size() - kDiscoveryHeadSize) {
        throw ProtocolError("invalid discovery device name length");
    }
    message.device_name = LoadText(datagram.subspan(kDiscoveryHeadSize, name_size));
    ValidateIdentity(message.device_name);

    TlvWalker walker(datagram.subspan(kDiscoveryHeadSize + name_size));
    while (const auto item = walker.Next()) {
        // An oversized fingerprint is skipped like an unknown tag, so the message decodes as if it
        // had none. If several fit, the last one is kept.
        if (item->tag == kTagFingerprint && item->value.size() <= kMaxFingerprintSize) {
            message.fingerprint = LoadText(item->value);
            ValidateIdentity(message.fingerprint);
        }
    }
    // Items read before a broken one do not save the message: either kind of bad ending rejects
    // the whole datagram.
    if (walker.end() == TlvWalkEnd::kTruncatedHead) {
        throw ProtocolError("truncated discovery tlv");
    }
    if (walker.end() == TlvWalkEnd::kOverrun) {
        throw ProtocolError("invalid discovery tlv length");
    }
    CheckMessage(message);
    return message;
}

}  // namespace nimbrel::protocol
