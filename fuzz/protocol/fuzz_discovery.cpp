// Decodes arbitrary datagrams. Whatever decodes must encode, and decode again
// to the same message.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/discovery_message.h"
#include "protocol/protocol_error.h"

namespace {

using nimbrel::protocol::DecodeDiscovery;
using nimbrel::protocol::DiscoveryMessage;
using nimbrel::protocol::EncodeDiscovery;
using nimbrel::protocol::ProtocolError;

bool Same(const DiscoveryMessage& a, const DiscoveryMessage& b) {
    return a.kind == b.kind && a.nonce == b.nonce && a.port == b.port &&
           a.device_name == b.device_name && a.fingerprint == b.fingerprint;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DiscoveryMessage message;
    try {
        message = DecodeDiscovery(std::span(data, size));
    } catch (const ProtocolError&) {
        return 0;
    }
    // A decoded message passed every encode rule, so encoding must not throw.
    const auto again = DecodeDiscovery(EncodeDiscovery(message));
    if (!Same(message, again)) {
        std::abort();
    }
    return 0;
}
