#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "net/link_target.h"

namespace nimbrel {

// The socket-free half of one discovery pass: the DISCOVER to send and the
// ANNOUNCE answers collected for it. Each platform's RunDiscovery moves the
// datagrams; this decides what they mean.
class DiscoveryAnswers {
  public:
    // Draws a fresh nonce from a non-deterministic source.
    DiscoveryAnswers();
    explicit DiscoveryAnswers(std::uint64_t nonce) : nonce_(nonce) {}

    // The DISCOVER datagram of this pass.
    std::vector<std::uint8_t> Discover() const;
    // Keeps the datagram when it is an ANNOUNCE echoing this pass's nonce,
    // under `host` (the numeric source address; a later answer from the same
    // host replaces the earlier one). Anything else, malformed datagrams and an
    // empty host included, is dropped. True when kept.
    bool Accept(std::span<const std::uint8_t> datagram, const std::string& host);
    // One target per answering host, in byte order of the host text.
    std::vector<LinkTarget> Targets() const;

  private:
    std::uint64_t nonce_ = 0;
    std::map<std::string, LinkTarget> answers_;
};

}  // namespace nimbrel
