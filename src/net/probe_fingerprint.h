#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nimbrel {

// Connects with TLS, accepting any certificate, and returns the receiver's
// certificate fingerprint; nothing when anything at all failed.
std::optional<std::string> ProbeFingerprint(const std::string& host, std::uint16_t port,
                                            std::int32_t timeout_ms);

}  // namespace nimbrel
