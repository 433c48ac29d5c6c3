#pragma once

#include <cstdint>
#include <string>

namespace nimbrel {

// Ports of a receiver.
inline constexpr std::uint16_t kPlainCastPort = 48210;  // casting port of a typed address
inline constexpr std::uint16_t kDefaultTlsCastPort = 48211;
inline constexpr std::uint16_t kControlPort = 48212;  // content and screen view, TLS only

inline constexpr const char* kManualReceiverName = "Manual receiver";

// Names one receiver: built by discovery, or from a typed address.
struct LinkTarget {
    LinkTarget() = default;
    // A typed address. Throws std::invalid_argument "manual target requires host
    // and port" for an empty host or port 0.
    LinkTarget(std::string host, std::uint16_t port, std::string name = kManualReceiverName);

    // The TLS casting port to use: tls_port, or 48211 when it is 0.
    std::uint16_t TlsPortOrDefault() const;

    bool operator==(const LinkTarget&) const = default;

    std::string name;            // for display: the announced device name, or "Manual receiver"
    std::string host;            // numeric address or host name, as found or typed
    std::uint16_t port = 0;      // plain casting port
    std::string fingerprint;     // certificate fingerprint the receiver advertises; empty if none
    std::uint16_t tls_port = 0;  // 0 means 48211
};

}  // namespace nimbrel
