#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::protocol {

// Discovery datagram (UDP, port 48200), big-endian:
//
// | Offset | Width | Field                                                   |
// |--------|-------|---------------------------------------------------------|
// | 0      | 4     | magic "NMBR"                                            |
// | 4      | 2     | version 1 (bytes 00 01)                                 |
// | 6      | 2     | kind: 1 DISCOVER, 2 ANNOUNCE                            |
// | 8      | 8     | nonce, chosen by the DISCOVER, echoed by the ANNOUNCE    |
// | 16     | 2     | port: receiver's casting port (ANNOUNCE), 0 (DISCOVER)  |
// | 18     | 2     | device name length N, at most 128                       |
// | 20     | N     | device name, UTF-8                                      |
// | 20 + N | rest  | TLV items; tag 1 = certificate fingerprint, <= 128 bytes |
inline constexpr std::uint16_t kDiscoveryPort = 48200;
inline constexpr std::size_t kDiscoveryHeadSize = 20;
inline constexpr std::size_t kMaxFingerprintSize = 128;
// The device name of the sender's DISCOVER.
inline constexpr std::string_view kDiscoverMarker = "NBQ-EXT1";

enum class DiscoveryKind : std::uint16_t {
    kDiscover = 1,
    kAnnounce = 2,
};

struct DiscoveryMessage {
    DiscoveryKind kind = DiscoveryKind::kDiscover;
    std::uint64_t nonce = 0;
    std::uint16_t port = 0;
    std::string device_name;
    std::string fingerprint;
};

// The sender's DISCOVER: kind 1, the nonce, port 0, name "NBQ-EXT1", no
// fingerprint (28 bytes encoded).
DiscoveryMessage MakeDiscover(std::uint64_t nonce);

// Throws, in order: "unknown discovery kind", the identity text for the device
// name, "DISCOVER must not advertise a receiver" (a DISCOVER with a port or a
// name other than "" or "NBQ-EXT1"), "DISCOVER must not carry a fingerprint",
// "fingerprint too long".
std::vector<std::uint8_t> EncodeDiscovery(const DiscoveryMessage& message);

// Throws "invalid discovery prefix", "invalid discovery device name length",
// the identity text, "truncated discovery tlv", "invalid discovery tlv length",
// then the EncodeDiscovery checks. A tag-1 item of at most 128 bytes is the
// fingerprint (a later one replaces an earlier one); longer tag-1 items and
// other tags are skipped.
DiscoveryMessage DecodeDiscovery(std::span<const std::uint8_t> datagram);

}  // namespace nimbrel::protocol
