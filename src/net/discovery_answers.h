#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "net/discovery.h"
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

// The datagram socket of one discovery pass, one implementation per platform.
class DiscoverySocket {
  public:
    virtual ~DiscoverySocket() = default;
    // False when the address is not numeric IPv4 or the send failed.
    virtual bool SendToIpv4(std::span<const std::uint8_t> datagram, const std::string& address,
                            std::uint16_t port) = 0;
    // Sends to every IPv4 address the host resolves to; failures are skipped.
    virtual void SendToHost(std::span<const std::uint8_t> datagram, const std::string& host,
                            std::uint16_t port) = 0;
    // Waits for the next datagram until the deadline; false when the time is
    // up. Throws "discovery receive wait failed".
    virtual bool WaitReadable(std::chrono::steady_clock::time_point deadline) = 0;
    // One datagram into `buffer`: its size, and in `host` the numeric source
    // address (empty when it cannot be written); -1 when the receive failed.
    virtual std::int64_t Receive(std::span<std::uint8_t> buffer, std::string& host) = 0;
};

// One discovery pass on the socket (see RunDiscovery): the broadcasts (throws
// "failed to send discovery broadcast" when none went out), the extra hosts,
// then the answers until the time-out.
std::vector<LinkTarget> RunDiscoveryPass(DiscoverySocket& socket, std::int32_t timeout_ms,
                                         const std::vector<std::string>& extra_hosts,
                                         const DiscoveryDestinations& destinations);

}  // namespace nimbrel
