// Receiver discovery over Winsock: the same datagrams as on Linux (see
// DiscoveryAnswers), moved with a UDP socket and select.
// clang-format off
#include "platform/windows/winsock.h"
#include <iphlpapi.h>
// clang-format on

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "net/discovery.h"
#include "net/discovery_answers.h"

namespace nimbrel {
namespace {

constexpr const char* kLimitedBroadcast = "255.255.255.255";
constexpr std::size_t kMaxDatagramBytes = 512;

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

bool SendTo(SOCKET socket, std::span<const std::uint8_t> datagram, const sockaddr* address,
            int address_size) {
    return ::sendto(socket, reinterpret_cast<const char*>(datagram.data()),
                    static_cast<int>(datagram.size()), 0, address,
                    address_size) == static_cast<int>(datagram.size());
}

bool SendToIpv4(SOCKET socket, std::span<const std::uint8_t> datagram, const std::string& address,
                std::uint16_t port) {
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = ::htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &destination.sin_addr) != 1) {
        return false;
    }
    return SendTo(socket, datagram, reinterpret_cast<const sockaddr*>(&destination),
                  sizeof(destination));
}

// Sends to every IPv4 address the host resolves to; failures are skipped.
void SendToHost(SOCKET socket, std::span<const std::uint8_t> datagram, const std::string& host,
                std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) {
        return;
    }
    const std::unique_ptr<addrinfo, AddrInfoDeleter> addresses(found);
    for (const addrinfo* entry = addresses.get(); entry != nullptr; entry = entry->ai_next) {
        SendTo(socket, datagram, entry->ai_addr, static_cast<int>(entry->ai_addrlen));
    }
}

// The numeric text of the source address; empty when it cannot be written.
std::string AnswerHost(const sockaddr_storage& source, int source_size) {
    std::array<char, NI_MAXHOST> text{};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&source), source_size, text.data(),
                      static_cast<DWORD>(text.size()), nullptr, 0, NI_NUMERICHOST) != 0) {
        return {};
    }
    return text.data();
}

// Waits for the next datagram until the deadline; false when the time is up.
bool WaitReadable(SOCKET socket, std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        return false;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval wait{};
    wait.tv_sec = static_cast<long>(left.count() / 1000);
    wait.tv_usec = static_cast<long>((left.count() % 1000) * 1000);
    const int ready = ::select(0, &readable, nullptr, nullptr, &wait);
    if (ready == SOCKET_ERROR) {
        throw std::runtime_error("discovery receive wait failed");
    }
    return ready > 0;
}

std::string Ipv4Text(std::uint32_t address_host_order) {
    in_addr address{};
    address.s_addr = ::htonl(address_host_order);
    std::array<char, INET_ADDRSTRLEN> text{};
    if (::inet_ntop(AF_INET, &address, text.data(), text.size()) == nullptr) {
        return {};
    }
    return text.data();
}

}  // namespace

DiscoveryDestinations DefaultDiscoveryDestinations() {
    DiscoveryDestinations destinations;
    destinations.broadcast_addresses.push_back(kLimitedBroadcast);
    // The adapter list's size is only known by asking; it may grow between calls.
    ULONG size_bytes = 16 * 1024;
    std::vector<std::uint8_t> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.assign(size_bytes, 0);
        result = ::GetAdaptersAddresses(
            AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
            nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size_bytes);
    }
    if (result != NO_ERROR) {
        return destinations;
    }
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) {
            continue;
        }
        for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
             unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            const unsigned prefix_bits = unicast->OnLinkPrefixLength;
            if (address == nullptr || address->sa_family != AF_INET || prefix_bits == 0 ||
                prefix_bits >= 31) {
                continue;
            }
            const std::uint32_t host =
                ::ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
            const std::uint32_t host_bits = 0xFFFFFFFFu >> prefix_bits;
            const std::string text = Ipv4Text(host | host_bits);
            auto& list = destinations.broadcast_addresses;
            if (!text.empty() && std::find(list.begin(), list.end(), text) == list.end()) {
                list.push_back(text);
            }
        }
    }
    return destinations;
}

std::vector<LinkTarget> RunDiscovery(std::int32_t timeout_ms,
                                     const std::vector<std::string>& extra_hosts) {
    if (timeout_ms <= 0) {
        return {};
    }
    return RunDiscovery(timeout_ms, extra_hosts, DefaultDiscoveryDestinations());
}

std::vector<LinkTarget> RunDiscovery(std::int32_t timeout_ms,
                                     const std::vector<std::string>& extra_hosts,
                                     const DiscoveryDestinations& destinations) {
    if (timeout_ms <= 0) {
        return {};
    }
    const WinsockReference winsock;
    const UniqueSocket socket(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (!socket.IsValid()) {
        throw std::runtime_error("failed to create discovery socket");
    }
    const BOOL enable = TRUE;
    if (::setsockopt(socket.Get(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&enable),
                     sizeof(enable)) != 0) {
        throw std::runtime_error("failed to enable UDP broadcast");
    }

    DiscoveryAnswers answers;
    const std::vector<std::uint8_t> discover = answers.Discover();
    std::size_t broadcasts_sent = 0;
    for (const std::string& address : destinations.broadcast_addresses) {
        broadcasts_sent += SendToIpv4(socket.Get(), discover, address, destinations.port) ? 1 : 0;
    }
    if (!destinations.broadcast_addresses.empty() && broadcasts_sent == 0) {
        throw std::runtime_error("failed to send discovery broadcast");
    }
    for (const std::string& host : extra_hosts) {
        if (!host.empty()) {
            SendToHost(socket.Get(), discover, host, destinations.port);
        }
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::array<std::uint8_t, kMaxDatagramBytes> datagram{};
    while (WaitReadable(socket.Get(), deadline)) {
        sockaddr_storage source{};
        int source_size = sizeof(source);
        const int received = ::recvfrom(socket.Get(), reinterpret_cast<char*>(datagram.data()),
                                        static_cast<int>(datagram.size()), 0,
                                        reinterpret_cast<sockaddr*>(&source), &source_size);
        // Windows reports an ICMP port-unreachable from an earlier send as a
        // failed receive (WSAECONNRESET); like any failed receive, it is skipped.
        if (received == SOCKET_ERROR) {
            continue;
        }
        answers.Accept(std::span(datagram.data(), static_cast<std::size_t>(received)),
                       AnswerHost(source, source_size));
    }
    return answers.Targets();
}

}  // namespace nimbrel
