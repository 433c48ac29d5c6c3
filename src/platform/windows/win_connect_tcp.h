#pragma once

#include <cstdint>
#include <string>

#include "platform/windows/winsock.h"

namespace nimbrel {

// Resolves host (name or numeric address) and connects to the first address
// that accepts, in the resolver's order, each address within timeout_ms.
// Returns a blocking socket with Nagle's algorithm disabled. The caller holds
// a WinsockReference.
// Throws std::invalid_argument "transport target is invalid" (empty host or
// port 0), "receiver address resolution failed", or "TCP connect failed, WSA
// error=<code>" with the last address's error (10060 when it did not answer in
// time, 0 when no socket could be made at all).
UniqueSocket ConnectTcp(const std::string& host, std::uint16_t port, std::int32_t timeout_ms);

}  // namespace nimbrel
