/*
 * Plays the receiving end of a link over a real socket, plain or TLS, so that a test can drive a
 * sender step by step. Accept has to come first, since it creates the connection that the reads
 * and sends use; AnswerHandshake then follows for a normal session. Received bytes pass through
 * accumulator_ into complete frames, which wait in ready_ until ReadFrame hands them out one by
 * one. These methods start no thread of their own, so a test runs the blocking ones in a second
 * thread when the sender has to act at the same time.
 */
#include "fake_receiver.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "net/link_target.h"
#include "net/plain_transport.h"
#include "net/tls_server_context.h"
#include "net/tls_transport.h"
#include "protocol/session_messages.h"

namespace nimbrel::test {
namespace {

using protocol::MessageType;

// The function-local static is built once per process, even when several threads ask for it first.
// Every TLS receiver shares it, so one fingerprint fits them all.
const TlsServerContext& ServerContext() {
    static const TlsServerContext context = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "fake-receiver-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        TlsServerContext made = TlsServerContext::LoadOrCreate(pattern, "fake receiver");
        // The folder is gone before the first handshake, so the context must not need its files
        // after loading.
        std::filesystem::remove_all(pattern);
        return made;
    }();
    return context;
}

}  // namespace

FakeReceiver::FakeReceiver(const std::string& address, Security security)
    : FakeReceiver(address, security,
                   security == Security::kTls ? kDefaultTlsCastPort : kPlainCastPort) {}

FakeReceiver::FakeReceiver(const std::string& address, Security security, std::uint16_t port)
    : security_(security), listener_(address, port) {
    // Building the shared context here makes a failure show up in the constructor, and keeps the
    // time it takes out of a sender's handshake time-out.
    if (security == Security::kTls) {
        ServerContext();
    }
}

const std::string& FakeReceiver::Fingerprint() {
    return ServerContext().Fingerprint();
}

void FakeReceiver::Accept() {
    UniqueFd socket = listener_.Accept(5000);
    if (!socket.IsValid()) {
        throw std::runtime_error("no sender connected");
    }
    if (security_ == Security::kTls) {
        connection_ = std::make_unique<TlsTransport>(std::move(socket), ServerContext(), 5000);
    } else {
        connection_ = std::make_unique<PlainTransport>(std::move(socket));
    }
    // Accept may be called again for a new connection. Half a frame or unread frames left from the
    // previous one would otherwise be taken for the new sender's data.
    accumulator_ = protocol::FrameAccumulator();
    ready_.clear();
}

protocol::Frame FakeReceiver::AnswerHandshake() {
    protocol::Frame hello = ReadFrame();
    if (hello.header.type != MessageType::kHello) {
        throw std::runtime_error("first frame is not HELLO");
    }
    Send(MessageType::kHelloAck, protocol::BuildHelloAck(0x800));
    if (ReadFrame().header.type != MessageType::kStart) {
        throw std::runtime_error("second frame is not START");
    }
    Send(MessageType::kStartAck);
    return hello;
}

protocol::Frame FakeReceiver::ReadFrame(std::int32_t timeout_ms) {
    // The deadline is fixed once. Each pass waits only for the time that is left, so a frame
    // arriving in many small pieces cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<std::uint8_t> buffer(65536);
    while (ready_.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            throw std::runtime_error("no frame from the sender in time");
        }
        connection_->SetReceiveTimeout(static_cast<std::int32_t>(left.count()));
        const std::int32_t count = connection_->Receive(buffer);
        if (count == 0) {
            throw std::runtime_error("sender closed the connection");
        }
        // A negative count is not an end of the connection: the loop goes round again and the
        // deadline decides.
        if (count > 0) {
            for (protocol::Frame& frame :
                 accumulator_.Append(std::span(buffer.data(), static_cast<std::size_t>(count)))) {
                ready_.push_back(std::move(frame));
            }
        }
    }
    protocol::Frame frame = std::move(ready_.front());
    ready_.pop_front();
    return frame;
}

// The time-out starts afresh for each frame read, so a steady run of PINGs can make this wait
// longer than timeout_ms.
protocol::Frame FakeReceiver::ReadMediaFrame(std::int32_t timeout_ms) {
    for (;;) {
        protocol::Frame frame = ReadFrame(timeout_ms);
        if (frame.header.type != MessageType::kPing && frame.header.type != MessageType::kPong) {
            return frame;
        }
    }
}

bool FakeReceiver::WaitForClose(std::int32_t timeout_ms) {
    try {
        for (;;) {
            ReadFrame(timeout_ms);
        }
    } catch (const std::runtime_error& error) {
        // The text must stay identical to the one ReadFrame throws when time runs out. Any other
        // runtime_error counts as the end of the connection.
        return std::string(error.what()) != "no frame from the sender in time";
    }
}

void FakeReceiver::Send(MessageType type, std::span<const std::uint8_t> payload,
                        std::uint32_t flags) {
    protocol::FrameHeader header;
    header.type = type;
    header.flags = flags;
    header.payload_length = static_cast<std::uint32_t>(payload.size());
    connection_->Send(protocol::EncodeFrame(header, payload));
}

void FakeReceiver::SendRaw(std::span<const std::uint8_t> bytes) {
    connection_->Send(bytes);
}

void FakeReceiver::Close() {
    if (connection_) {
        connection_->Close();
    }
}

}  // namespace nimbrel::test
