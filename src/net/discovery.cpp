/*
 * Looks for receivers on the local networks over UDP, with POSIX sockets. RunDiscovery opens one
 * socket and hands it to RunDiscoveryPass, which sends the DISCOVER through it and then alternates
 * WaitReadable and Receive until the deadline. Sends and receives share that one descriptor, so an
 * answer addressed to the DISCOVER's source port reaches the same pass.
 * DefaultDiscoveryDestinations supplies the broadcast addresses when the caller names none.
 */
#include "net/discovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <span>
#include <stdexcept>

#include "base/unique_fd.h"
#include "net/addrinfo_list.h"
#include "net/discovery_answers.h"

namespace nimbrel {
namespace {

constexpr const char* kLimitedBroadcast = "255.255.255.255";

struct IfAddrsDeleter {
    // freeifaddrs releases the whole list at once, so pointers taken from its entries are valid
    // just as long as the owner.
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

// The pass's UDP socket, broadcasting.
class PosixDiscoverySocket final : public DiscoverySocket {
  public:
    PosixDiscoverySocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)) {
        if (!fd_.IsValid()) {
            throw std::runtime_error("failed to create discovery socket");
        }
        const int enable = 1;
        // The system refuses a send to a broadcast address on a socket without SO_BROADCAST.
        if (::setsockopt(fd_.Get(), SOL_SOCKET, SO_BROADCAST, &enable, sizeof(enable)) != 0) {
            throw std::runtime_error("failed to enable UDP broadcast");
        }
    }

    bool SendToIpv4(std::span<const std::uint8_t> datagram, const std::string& address,
                    std::uint16_t port) override {
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_port = htons(port);
        // inet_pton gives 1 for a valid dotted address and 0 for other text, so a host name ends
        // here without a lookup.
        if (::inet_pton(AF_INET, address.c_str(), &destination.sin_addr) != 1) {
            return false;
        }
        return SendTo(datagram, reinterpret_cast<const sockaddr*>(&destination),
                      sizeof(destination));
    }

    void SendToHost(std::span<const std::uint8_t> datagram, const std::string& host,
                    std::uint16_t port) override {
        addrinfo hints{};
        // The hints keep the results to what the AF_INET socket can send to; without the socket
        // type one address could be listed several times and get the DISCOVER as often.
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_protocol = IPPROTO_UDP;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(port);
        if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) {
            return;
        }
        const AddrInfoList addresses(found);
        for (const addrinfo* entry = addresses.get(); entry != nullptr; entry = entry->ai_next) {
            SendTo(datagram, entry->ai_addr, entry->ai_addrlen);
        }
    }

    bool WaitReadable(std::chrono::steady_clock::time_point deadline) override {
        for (;;) {
            // Taken anew on each turn, so that a signal does not restart the full wait. Rounding
            // up turns 0.4 ms left into a 1 ms poll; rounding down would give 0 and end the pass
            // early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd waiting{fd_.Get(), POLLIN, 0};
            const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
            if (ready > 0) {
                return true;
            }
            if (ready == 0) {
                return false;
            }
            if (errno != EINTR) {
                throw std::runtime_error("discovery receive wait failed");
            }
        }
    }

    std::int64_t Receive(std::span<std::uint8_t> buffer, std::string& host) override {
        sockaddr_storage source{};
        socklen_t source_size = sizeof(source);
        // A datagram longer than the buffer is cut to its size by recvfrom, and an empty one gives
        // 0, which still counts as received.
        const ssize_t received = ::recvfrom(fd_.Get(), buffer.data(), buffer.size(), 0,
                                            reinterpret_cast<sockaddr*>(&source), &source_size);
        if (received < 0) {
            return -1;
        }
        std::array<char, NI_MAXHOST> text{};
        // NI_NUMERICHOST avoids a reverse name lookup, which could block past the deadline.
        host = ::getnameinfo(reinterpret_cast<const sockaddr*>(&source), source_size, text.data(),
                             text.size(), nullptr, 0, NI_NUMERICHOST) == 0
                   ? text.data()
                   : "";
        return received;
    }

  private:
    bool SendTo(std::span<const std::uint8_t> datagram, const sockaddr* address,
                socklen_t address_size) {
        return ::sendto(fd_.Get(), datagram.data(), datagram.size(), 0, address, address_size) ==
               static_cast<ssize_t>(datagram.size());
    }

    const UniqueFd fd_;
};

}  // namespace

DiscoveryDestinations DefaultDiscoveryDestinations() {
    DiscoveryDestinations destinations;
    // Added before the interfaces are read, so that the list has an entry even when getifaddrs
    // fails.
    destinations.broadcast_addresses.push_back(kLimitedBroadcast);
    ifaddrs* found = nullptr;
    if (::getifaddrs(&found) != 0) {
        return destinations;
    }
    const std::unique_ptr<ifaddrs, IfAddrsDeleter> interfaces(found);
    for (const ifaddrs* entry = interfaces.get(); entry != nullptr; entry = entry->ifa_next) {
        // An interface may have no address at all, hence the null tests before each family is
        // read. IFF_BROADCAST matters too: on a point-to-point link the same field holds the
        // peer's address.
        const bool usable =
            (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_BROADCAST) != 0 &&
            entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
            entry->ifa_broadaddr != nullptr && entry->ifa_broadaddr->sa_family == AF_INET;
        if (!usable) {
            continue;
        }
        std::array<char, INET_ADDRSTRLEN> text{};
        const auto* broadcast = reinterpret_cast<const sockaddr_in*>(entry->ifa_broadaddr);
        if (::inet_ntop(AF_INET, &broadcast->sin_addr, text.data(), text.size()) == nullptr) {
            continue;
        }
        auto& list = destinations.broadcast_addresses;
        // Two interfaces on one network share a broadcast address; listing it twice would send the
        // DISCOVER there twice.
        if (std::find(list.begin(), list.end(), text.data()) == list.end()) {
            list.emplace_back(text.data());
        }
    }
    return destinations;
}

std::vector<LinkTarget> RunDiscovery(std::int32_t timeout_ms,
                                     const std::vector<std::string>& extra_hosts,
                                     const DiscoveryDestinations& destinations) {
    if (timeout_ms <= 0) {
        return {};
    }
    PosixDiscoverySocket socket;
    return RunDiscoveryPass(socket, timeout_ms, extra_hosts, destinations);
}

}  // namespace nimbrel
