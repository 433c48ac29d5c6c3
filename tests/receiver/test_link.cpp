/*
 * Plays the sender over a plain or TLS transport, optionally from a chosen local address. Outgoing
 * frames get a header with a running sequence number; incoming bytes pass through the accumulator
 * into a queue of complete frames, from which Next takes the oldest. NextOf and Handshake are
 * built on Next, so a frame they pass over is gone for later calls. Once the connection has ended
 * no more is read, but frames already queued can still be fetched.
 */
#include "test_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "base/monotonic_clock.h"
#include "net/plain_transport.h"
#include "net/tls_transport.h"
#include "protocol/frame_header.h"
#include "protocol/session_messages.h"

namespace nimbrel::receiver::testing {

TestLink::TestLink(std::unique_ptr<StreamTransport> transport) : transport_(std::move(transport)) {}

TestLink TestLink::Plain(const std::string& host, std::uint16_t port) {
    return TestLink(OpenPlainTransport(host, port, 5000));
}

TestLink TestLink::Tls(const std::string& host, std::uint16_t port,
                       const std::string& fingerprint) {
    return TestLink(OpenTlsTransport(host, port, fingerprint, 5000));
}

namespace {

// Only numeric IPv4 addresses are accepted, as inet_pton resolves no names. The port is stored in
// network byte order.
sockaddr_in LoopbackAddress(const std::string& host, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        throw std::invalid_argument("not an IPv4 address: " + host);
    }
    return address;
}

// Binding before connecting fixes the source address the receiver sees, and port 0 leaves the
// choice of local port to the kernel. The checks stop at the first failing step, so an invalid
// socket is never bound or connected.
UniqueFd ConnectFrom(const std::string& source, const std::string& host, std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in local = LoopbackAddress(source, 0);
    const sockaddr_in remote = LoopbackAddress(host, port);
    if (!fd.IsValid() ||
        ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) ||
        ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote)) {
        throw std::runtime_error("cannot connect from " + source + " to " + host);
    }
    const int no_delay = 1;
    // Without this, Nagle's algorithm could hold a small frame back until earlier data is
    // acknowledged.
    setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
    return fd;
}

}  // namespace

TestLink TestLink::PlainFrom(const std::string& source, const std::string& host,
                             std::uint16_t port) {
    return TestLink(std::make_unique<PlainTransport>(ConnectFrom(source, host, port)));
}

TestLink TestLink::TlsFrom(const std::string& source, const std::string& host, std::uint16_t port,
                           const std::string& fingerprint) {
    return TestLink(
        std::make_unique<TlsTransport>(ConnectFrom(source, host, port), host, fingerprint, 5000));
}

void TestLink::Send(protocol::MessageType type, std::span<const std::uint8_t> payload,
                    std::uint32_t flags, std::int32_t stream, std::int64_t pts_us,
                    std::optional<std::int32_t> sequence) {
    protocol::FrameHeader header;
    header.type = type;
    header.flags = flags;
    header.stream = stream;
    header.sequence = sequence.value_or(sequence_);
    header.pts_us = pts_us;
    header.payload_length = static_cast<std::uint32_t>(payload.size());
    // A sequence given by the caller also moves the counter: after a frame sent with 7, the next
    // one without a sequence gets 8.
    sequence_ = header.sequence + 1;
    transport_->Send(protocol::EncodeFrame(header, payload));
}

// A queued frame is returned at once, even with a timeout of 0 or after the connection has closed.
// Otherwise this reads until a frame is complete, the time is up or the peer is gone.
std::optional<protocol::Frame> TestLink::Next(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<std::uint8_t> buffer(65'536);
    while (pending_.empty() && !closed_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            return std::nullopt;
        }
        // Each receive gets only the time left, so a peer that trickles in parts of a frame cannot
        // stretch the wait. A negative count changes nothing, and the loop goes back to the
        // deadline check.
        transport_->SetReceiveTimeout(static_cast<std::int32_t>(left));
        std::int32_t count = 0;
        try {
            count = transport_->Receive(buffer);
        } catch (const std::exception&) {
            count = 0;  // reset by the peer counts as closed
        }
        if (count == 0) {
            closed_ = true;
        } else if (count > 0) {
            // One receive may complete several frames or none. All of them are queued in order,
            // and an unfinished one stays in the accumulator for the next bytes.
            for (auto& frame : accumulator_.Append(std::span(buffer).first(count))) {
                pending_.push_back(std::move(frame));
            }
        }
    }
    if (pending_.empty()) {
        return std::nullopt;
    }
    protocol::Frame frame = std::move(pending_.front());
    pending_.erase(pending_.begin());
    return frame;
}

// One deadline covers all skipped frames: with 5000 ms, a PING after 2000 ms leaves 3000 ms for
// the rest. Unlike Next, a timeout of 0 gives nothing even when a matching frame is queued.
std::optional<protocol::Frame> TestLink::NextOf(protocol::MessageType type, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            return std::nullopt;
        }
        auto frame = Next(static_cast<int>(left));
        if (!frame) {
            return std::nullopt;
        }
        if (frame->header.type == type) {
            return frame;
        }
    }
}

// Mode 1 is the cast and mode 2 takes the content capabilities; any other value takes those of the
// screen view. Both answers must be the very next frame. Without a HELLO_ACK no START is sent and
// the result is empty, while a missing START_ACK fails the test but still returns the HELLO_ACK
// payload.
std::vector<std::uint8_t> TestLink::Handshake(std::uint8_t mode) {
    const bool cast = mode == 1;
    const std::uint64_t capabilities = cast        ? protocol::kCastCapabilities
                                       : mode == 2 ? protocol::kContentCapabilities
                                                   : protocol::kScreenViewCapabilities;
    const std::string id = cast ? "windows7-testpc" : "windows-testpc";
    // The control channel stamps every frame with the clock; the cast link only PINGs.
    const std::int64_t pts = cast ? 0 : MonotonicMicros();
    Send(protocol::MessageType::kHello,
         protocol::BuildHello(capabilities, protocol::kHelloProfileByte, id, "testpc"), 0, 0, pts);
    auto ack = Next();
    if (!ack || ack->header.type != protocol::MessageType::kHelloAck) {
        ADD_FAILURE() << "no HELLO_ACK";
        return {};
    }
    Send(protocol::MessageType::kStart,
         protocol::BuildStart(static_cast<protocol::SessionMode>(mode)), 0, 0,
         cast ? 0 : MonotonicMicros());
    auto start_ack = Next();
    if (!start_ack || start_ack->header.type != protocol::MessageType::kStartAck) {
        ADD_FAILURE() << "no START_ACK";
    }
    return ack->payload;
}

}  // namespace nimbrel::receiver::testing
