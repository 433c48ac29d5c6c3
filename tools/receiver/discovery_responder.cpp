/*
 * Binds a UDP socket and runs a thread that replies to discovery requests. The constructor has the
 * socket and the actual port ready before the thread starts. Run then waits for datagrams and
 * passes them to Answer, which decodes, logs and replies over the same socket. The destructor
 * raises a stop flag that Run tests between waits, then joins the thread.
 */
#include "discovery_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <stdexcept>

#include "base/step_error.h"
#include "protocol/discovery_message.h"
#include "protocol/protocol_error.h"

namespace nimbrel::receiver {

DiscoveryResponder::DiscoveryResponder(const std::string& bind_address, std::uint16_t port,
                                       AnnounceInfo info, EventLog& events)
    : info_(std::move(info)), events_(events), violations_(kViolationBurst, kViolationsPerSecond) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Only a numeric IPv4 address is accepted; a host name such as "localhost" throws.
    if (inet_pton(AF_INET, bind_address.c_str(), &address.sin_addr) != 1) {
        throw std::invalid_argument("listen address is invalid");
    }
    socket_ = UniqueFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    CheckErrno(socket_.Get(), "UDP socket");
    const int yes = 1;
    // Has to be set before bind to have an effect on it.
    CheckErrno(setsockopt(socket_.Get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes),
               "SO_REUSEADDR");
    CheckErrno(bind(socket_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
               "UDP bind");
    // With port 0 the system picks the port during bind, so the real number is read back from the
    // socket.
    socklen_t length = sizeof address;
    CheckErrno(getsockname(socket_.Get(), reinterpret_cast<sockaddr*>(&address), &length),
               "getsockname");
    port_ = ntohs(address.sin_port);
    // Started last, as Run uses the members set up above; if an earlier step throws, there is no
    // thread to join.
    thread_ = std::thread([this] { Run(); });
}

DiscoveryResponder::~DiscoveryResponder() {
    stop_ = true;
    thread_.join();
}

void DiscoveryResponder::Run() {
    std::uint8_t buffer[2048];
    while (!stop_) {
        pollfd ready{socket_.Get(), POLLIN, 0};
        // The 200 ms timeout bounds how long the destructor waits for an idle thread. A timeout
        // and a failed poll both lead back to the stop test.
        if (poll(&ready, 1, 200) <= 0) {
            continue;
        }
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        const ssize_t size = recvfrom(socket_.Get(), buffer, sizeof buffer, 0,
                                      reinterpret_cast<sockaddr*>(&from), &from_size);
        // An empty datagram has size 0 and is passed on too. One longer than the buffer arrives
        // cut to 2048 bytes.
        if (size >= 0) {
            Answer(buffer, static_cast<std::size_t>(size), &from, from_size);
        }
    }
}

void DiscoveryResponder::Answer(const std::uint8_t* data, std::size_t size, const void* from,
                                unsigned from_size) {
    const auto* source = static_cast<const sockaddr_in*>(from);
    char host[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &source->sin_addr, host, sizeof host);
    const std::string peer = std::string(host) + ":" + std::to_string(ntohs(source->sin_port));
    protocol::DiscoveryMessage message;
    try {
        message = protocol::DecodeDiscovery(std::span(data, size));
    } catch (const protocol::ProtocolError& error) {
        events_.Violation(0, "malformed discovery datagram from " + peer + ": " + error.what(),
                          violations_);
        return;
    }
    if (message.kind != protocol::DiscoveryKind::kDiscover) {
        return;  // another receiver's ANNOUNCE
    }
    events_.Write(JsonLine("discover").Add("peer", peer).Add("nonce", message.nonce));
    // Reported only; the request is answered all the same.
    if (message.device_name != protocol::kDiscoverMarker) {
        events_.Violation(0, "DISCOVER from " + peer + " without the NBQ-EXT1 marker", violations_);
    }
    protocol::DiscoveryMessage announce;
    announce.kind = protocol::DiscoveryKind::kAnnounce;
    // The nonce is echoed so that the asker can match the answer to its request.
    announce.nonce = message.nonce;
    // The casting port, not the UDP port this socket is bound to.
    announce.port = info_.cast_port;
    announce.device_name = info_.name;
    announce.fingerprint = info_.fingerprint;
    const std::vector<std::uint8_t> datagram = protocol::EncodeDiscovery(announce);
    sendto(socket_.Get(), datagram.data(), datagram.size(), 0, static_cast<const sockaddr*>(from),
           from_size);
    events_.Write(JsonLine("announce").Add("peer", peer).Add("port", unsigned{info_.cast_port}));
}

}  // namespace nimbrel::receiver
