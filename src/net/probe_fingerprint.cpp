/*
 * Opens a TLS connection just long enough to read the peer's fingerprint. An empty fingerprint and
 * a std::exception from any step, Close included, both give nullopt, so the caller cannot tell
 * them apart.
 */
#include "net/probe_fingerprint.h"

#include <exception>

#include "net/tls_transport.h"

namespace nimbrel {

std::optional<std::string> ProbeFingerprint(const std::string& host, std::uint16_t port,
                                            std::int32_t timeout_ms) {
    try {
        std::unique_ptr<StreamTransport> transport = OpenTlsTransport(host, port, {}, timeout_ms);
        std::string fingerprint = transport->PeerFingerprint();
        transport->Close();
        if (fingerprint.empty()) {
            return std::nullopt;
        }
        return fingerprint;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace nimbrel
