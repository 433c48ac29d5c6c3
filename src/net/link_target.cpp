/*
 * Rejects an unusable typed address at construction and picks the TLS port on request.
 */
#include "net/link_target.h"

#include <stdexcept>
#include <utility>

namespace nimbrel {

LinkTarget::LinkTarget(std::string host_text, std::uint16_t port_number, std::string display_name)
    : name(std::move(display_name)), host(std::move(host_text)), port(port_number) {
    // Tests the member host, because host_text has already been moved from.
    if (host.empty() || port == 0) {
        throw std::invalid_argument("manual target requires host and port");
    }
}

std::uint16_t LinkTarget::TlsPortOrDefault() const {
    return tls_port == 0 ? kDefaultTlsCastPort : tls_port;
}

}  // namespace nimbrel
