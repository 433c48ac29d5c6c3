#include "net/discovery_answers.h"

#include <random>
#include <utility>

#include "protocol/discovery_message.h"
#include "protocol/protocol_error.h"

namespace nimbrel {
namespace {

std::uint64_t DrawNonce() {
    std::random_device random;
    const std::uint64_t high = random();
    const std::uint64_t low = random();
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

}  // namespace nimbrel
