#pragma once

#include <netdb.h>

#include <cstdint>
#include <string>

#include "base/unique_fd.h"

namespace nimbrel {

// Resolves host (name or numeric address) and connects to the first address that
// accepts, in the resolver's order, each address within timeout_ms. Returns a
// blocking socket with Nagle's algorithm disabled.
// Throws std::invalid_argument "transport target is invalid" (empty host or port 0),
// "receiver address resolution failed", or "TCP connect failed, error=<errno>" with
// the last address's error (ETIMEDOUT when it did not answer in time).
UniqueFd ConnectTcp(const std::string& host, std::uint16_t port, std::int32_t timeout_ms);

// The connect loop of ConnectTcp over an already resolved address list.
UniqueFd ConnectToAddresses(const addrinfo* addresses, std::int32_t timeout_ms);

}  // namespace nimbrel
