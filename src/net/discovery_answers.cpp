/*
 * Carries out one discovery pass on whatever socket it is given: broadcasts first, then the extra
 * hosts, then listening until the deadline. A random nonce goes out in the DISCOVER and must come
 * back in an answer, which ties answers to this pass. Accepted answers gather in a map keyed by
 * source address, and Targets copies them out at the end.
 */
#include "net/discovery_answers.h"

#include <array>
#include <random>
#include <stdexcept>
#include <utility>

#include "protocol/discovery_message.h"
#include "protocol/protocol_error.h"

namespace nimbrel {
namespace {

std::uint64_t DrawNonce() {
    std::random_device random;
    const std::uint64_t high = random();
    const std::uint64_t low = random();
    // Two 32-bit draws fill the 64 bits: high 1 and low 2 give 0x100000002.
    return (high << 32) | (low & 0xFFFFFFFFu);
}

}  // namespace

DiscoveryAnswers::DiscoveryAnswers() : nonce_(DrawNonce()) {}

std::vector<std::uint8_t> DiscoveryAnswers::Discover() const {
    return protocol::EncodeDiscovery(protocol::MakeDiscover(nonce_));
}

bool DiscoveryAnswers::Accept(std::span<const std::uint8_t> datagram, const std::string& host) {
    if (host.empty()) {
        return false;
    }
    protocol::DiscoveryMessage answer;
    try {
        answer = protocol::DecodeDiscovery(datagram);
    } catch (const protocol::ProtocolError&) {
        return false;
    }
    // The kind is tested as well as the nonce, since a DISCOVER of this pass carries the same
    // nonce.
    if (answer.kind != protocol::DiscoveryKind::kAnnounce || answer.nonce != nonce_) {
        return false;
    }
    LinkTarget target;
    target.name = std::move(answer.device_name);
    target.host = host;
    target.port = answer.port;
    target.fingerprint = std::move(answer.fingerprint);
    answers_.insert_or_assign(host, std::move(target));
    return true;
}

std::vector<LinkTarget> DiscoveryAnswers::Targets() const {
    std::vector<LinkTarget> targets;
    targets.reserve(answers_.size());
    for (const auto& [host, target] : answers_) {
        targets.push_back(target);
    }
    return targets;
}

std::vector<LinkTarget> RunDiscoveryPass(DiscoverySocket& socket, std::int32_t timeout_ms,
                                         const std::vector<std::string>& extra_hosts,
                                         const DiscoveryDestinations& destinations) {
    constexpr std::size_t kMaxDatagramBytes = 512;
    DiscoveryAnswers answers;
    const std::vector<std::uint8_t> discover = answers.Discover();
    std::size_t broadcasts_sent = 0;
    for (const std::string& address : destinations.broadcast_addresses) {
        broadcasts_sent += socket.SendToIpv4(discover, address, destinations.port) ? 1 : 0;
    }
    // An empty list is allowed, for a pass to extra hosts alone; one success among several
    // addresses is enough.
    if (!destinations.broadcast_addresses.empty() && broadcasts_sent == 0) {
        throw std::runtime_error("failed to send discovery broadcast");
    }
    for (const std::string& host : extra_hosts) {
        if (!host.empty()) {
            socket.SendToHost(discover, host, destinations.port);
        }
    }
    // Set after the sends, so that slow name lookups do not use up the listening time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::array<std::uint8_t, kMaxDatagramBytes> datagram{};
    while (socket.WaitReadable(deadline)) {
        std::string host;
        const std::int64_t received = socket.Receive(datagram, host);
        // A failed receive does not end the pass; the loop waits again with the time that is left.
        if (received >= 0) {
            answers.Accept(std::span(datagram.data(), static_cast<std::size_t>(received)), host);
        }
    }
    return answers.Targets();
}

// The default destinations are looked up per pass: interfaces come and go.
std::vector<LinkTarget> RunDiscovery(std::int32_t timeout_ms,
                                     const std::vector<std::string>& extra_hosts) {
    // Tested before the call below, whose argument would otherwise read the interfaces for
    // nothing.
    if (timeout_ms <= 0) {
        return {};
    }
    return RunDiscovery(timeout_ms, extra_hosts, DefaultDiscoveryDestinations());
}

}  // namespace nimbrel
