// Receiver discovery over Winsock: the pass shared with Linux
// (RunDiscoveryPass) on a Winsock UDP socket.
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

// Reaches the local network without knowing its subnet, so it is a destination even when the
// adapters cannot be listed.
constexpr const char* kLimitedBroadcast = "255.255.255.255";

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// The pass's UDP socket, broadcasting, under a Winsock reference of its own.
class WinDiscoverySocket final : public DiscoverySocket {
  public:
    // The socket is not bound here: Winsock gives it a local port at the first send, and answers
    // come back to that port. A send therefore has to come before the first Receive.
    WinDiscoverySocket() : socket_(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)) {
        if (!socket_.IsValid()) {
            throw std::runtime_error("failed to create discovery socket");
        }
        const BOOL enable = TRUE;
        // Without this option Winsock refuses to send to a broadcast address.
        if (::setsockopt(socket_.Get(), SOL_SOCKET, SO_BROADCAST,
                         reinterpret_cast<const char*>(&enable), sizeof(enable)) != 0) {
            throw std::runtime_error("failed to enable UDP broadcast");
        }
    }

    // Takes a numeric IPv4 address only. Returns false for other text and for a failed send, so
    // the caller can carry on with its other destinations.
    bool SendToIpv4(std::span<const std::uint8_t> datagram, const std::string& address,
                    std::uint16_t port) override {
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_port = ::htons(port);
        if (::inet_pton(AF_INET, address.c_str(), &destination.sin_addr) != 1) {
            return false;
        }
        return SendTo(datagram, reinterpret_cast<const sockaddr*>(&destination),
                      sizeof(destination));
    }

    // Resolves the name and sends to each IPv4 address found. A name that does not resolve and a
    // failed send are both passed over silently, so one bad host does not end the pass.
    void SendToHost(std::span<const std::uint8_t> datagram, const std::string& host,
                    std::uint16_t port) override {
        addrinfo hints{};
        // The socket is IPv4, so IPv6 results would be of no use to it.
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
            SendTo(datagram, entry->ai_addr, static_cast<int>(entry->ai_addrlen));
        }
    }

    bool WaitReadable(std::chrono::steady_clock::time_point deadline) override {
        // Rounded up, so that 0.4 ms left waits 1 ms; rounding down would give 0 and report the
        // deadline as reached too early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket_.Get(), &readable);
        timeval wait{};
        // 1250 ms becomes 1 s and 250000 microseconds.
        wait.tv_sec = static_cast<long>(left.count() / 1000);
        wait.tv_usec = static_cast<long>((left.count() % 1000) * 1000);
        const int ready = ::select(0, &readable, nullptr, nullptr, &wait);
        if (ready == SOCKET_ERROR) {
            throw std::runtime_error("discovery receive wait failed");
        }
        return ready > 0;
    }

    // Windows reports an ICMP port-unreachable from an earlier send as a failed
    // receive (WSAECONNRESET); like any failed receive, it is skipped.
    std::int64_t Receive(std::span<std::uint8_t> buffer, std::string& host) override {
        sockaddr_storage source{};
        int source_size = sizeof(source);
        const int received = ::recvfrom(socket_.Get(), reinterpret_cast<char*>(buffer.data()),
                                        static_cast<int>(buffer.size()), 0,
                                        reinterpret_cast<sockaddr*>(&source), &source_size);
        // An error gives -1, which keeps it apart from an empty datagram, whose size is 0.
        if (received == SOCKET_ERROR) {
            return -1;
        }
        std::array<char, NI_MAXHOST> text{};
        // NI_NUMERICHOST gives the address as digits without a reverse name lookup, which could
        // stall the pass. If even that fails, host is left empty while the datagram still counts.
        host = ::getnameinfo(reinterpret_cast<const sockaddr*>(&source), source_size, text.data(),
                             static_cast<DWORD>(text.size()), nullptr, 0, NI_NUMERICHOST) == 0
                   ? text.data()
                   : "";
        return received;
    }

  private:
    // Succeeds only when the whole datagram was accepted; SOCKET_ERROR never equals its size.
    bool SendTo(std::span<const std::uint8_t> datagram, const sockaddr* address, int address_size) {
        return ::sendto(socket_.Get(), reinterpret_cast<const char*>(datagram.data()),
                        static_cast<int>(datagram.size()), 0, address,
                        address_size) == static_cast<int>(datagram.size());
    }

    // Must stay declared before socket_: members are built in order and destroyed in reverse, so
    // Winsock is started before the socket is made and released after it is closed.
    const WinsockReference winsock_;
    const UniqueSocket socket_;
};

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

// Gathers the limited broadcast address and the directed broadcast address of each IPv4 subnet on
// an active adapter. The directed ones matter on a computer with several networks, where the
// limited broadcast may leave through just one of them.
DiscoveryDestinations DefaultDiscoveryDestinations() {
    DiscoveryDestinations destinations;
    destinations.broadcast_addresses.push_back(kLimitedBroadcast);
    // The adapter list's size is only known by asking; it may grow between calls.
    ULONG size_bytes = 16 * 1024;
    std::vector<std::uint8_t> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // When the buffer is too small, the call writes the size it needs into size_bytes, and the
    // next round allocates that much. Three tries bound the loop if the list keeps growing.
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.assign(size_bytes, 0);
        result = ::GetAdaptersAddresses(
            AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
            nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size_bytes);
    }
    // Failing to list the adapters is no error: the limited broadcast is still returned.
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
            // Two adapters on one subnet, such as cable and wireless, give the same address, which
            // is kept once.
            if (!text.empty() && std::find(list.begin(), list.end(), text) == list.end()) {
                list.push_back(text);
            }
        }
    }
    return destinations;
}

// Runs one pass on a socket that lives just as long. A time-out of zero or less returns no
// receivers without opening a socket; failing to set one up throws.
std::vector<LinkTarget> RunDiscovery(std::int32_t timeout_ms,
                                     const std::vector<std::string>& extra_hosts,
                                     const DiscoveryDestinations& destinations) {
    if (timeout_ms <= 0) {
        return {};
    }
    WinDiscoverySocket socket;
    return RunDiscoveryPass(socket, timeout_ms, extra_hosts, destinations);
}

}  // namespace nimbrel
