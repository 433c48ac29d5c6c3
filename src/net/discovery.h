#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/link_target.h"

namespace nimbrel {

// Where one discovery pass sends its DISCOVER besides the extra hosts.
struct DiscoveryDestinations {
    // Numeric IPv4 broadcast addresses.
    std::vector<std::string> broadcast_addresses;
    // UDP port of receivers, for the broadcasts and the extra hosts alike.
    std::uint16_t port = 48200;
};

// 255.255.255.255 and the directed broadcast address of every IPv4 interface
// that is up and has one, so that a PC on several networks reaches all of them.
DiscoveryDestinations DefaultDiscoveryDestinations();

// One discovery pass: sends a DISCOVER with a fresh nonce to every broadcast
// destination and to every address of each non-empty extra host, collects the
// ANNOUNCE answers echoing that nonce for timeout_ms, and returns one target per
// answering address (the latest answer wins), in byte order of the address text.
// A time-out of 0 or less returns nothing without touching the network.
//
// Hosts that do not resolve, failed sends to extra hosts, and malformed or
// foreign datagrams are skipped. A failed broadcast is skipped as long as
// another broadcast went out. Throws std::runtime_error: "failed to create
// discovery socket", "failed to enable UDP broadcast", "failed to send
// discovery broadcast" (no broadcast went out), "discovery receive wait failed".
std::vector<LinkTarget> RunDiscovery(std::int32_t timeout_ms,
                                     const std::vector<std::string>& extra_hosts);
std::vector<LinkTarget> RunDiscovery(std::int32_t timeout_ms,
                                     const std::vector<std::string>& extra_hosts,
                                     const DiscoveryDestinations& destinations);

}  // namespace nimbrel
