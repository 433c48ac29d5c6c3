// An in-memory connection to a receiver whose side is a fixed byte string, for the
// fuzz targets of the sender's sessions.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/stream_transport.h"
#include "protocol/frame_header.h"
#include "protocol/session_messages.h"

namespace nimbrel::fuzzing {

// The receiver's bytes come out `chunk` at a time. Those past `gate` wait until the
// session has sent `sends_to_open_gate` frames (so that answers to a request do not
// arrive before it); after the last byte the receiver closes the connection. What the
// session sends is counted and dropped.
class ScriptedTransport final : public StreamTransport {
  public:
    ScriptedTransport(std::vector<std::uint8_t> bytes, std::size_t chunk, std::size_t gate,
                      int sends_to_open_gate)
        : bytes_(std::move(bytes)),
          chunk_(std::max<std::size_t>(chunk, 1)),
          sends_to_open_gate_(sends_to_open_gate),
          gate_(std::min(gate, bytes_.size())) {}

    void Send(std::span<const std::uint8_t> data) override {
        std::lock_guard lock(mutex_);
        if (closed_) {
            throw std::runtime_error("transport closed");
        }
        if (!data.empty() && ++sends_ >= sends_to_open_gate_) {
            gate_ = bytes_.size();
            changed_.notify_all();
        }
    }

    std::int32_t Receive(std::span<std::uint8_t> buffer) override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || offset_ < gate_ || gate_ == bytes_.size(); });
        if (closed_) {
            throw std::runtime_error("transport closed");
        }
        const std::size_t count = std::min({chunk_, buffer.size(), gate_ - offset_});
        if (count == 0) {
            return 0;
        }
        std::memcpy(buffer.data(), bytes_.data() + offset_, count);
        offset_ += count;
        return static_cast<std::int32_t>(count);
    }

    void SetReceiveTimeout(std::int32_t) override {}
    void SetSendTimeout(std::int32_t) override {}

    void Close() override {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

    bool IsSecure() const override { return true; }
    std::string PeerFingerprint() const override { return {}; }

  private:
    const std::vector<std::uint8_t> bytes_;
    const std::size_t chunk_;
    const int sends_to_open_gate_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t gate_;  // guarded by mutex_, as are the fields below
    std::size_t offset_ = 0;
    int sends_ = 0;
    bool closed_ = false;
};

// Waits for a session's own threads to reach `done` (they always do: the stream ends).
template <typename Done>
void WaitUntil(Done done) {
    while (!done()) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// One frame on the wire.
inline void AppendFrame(std::vector<std::uint8_t>& out, protocol::MessageType type,
                        std::span<const std::uint8_t> payload = {}) {
    protocol::FrameHeader header;
    header.type = type;
    header.payload_length = static_cast<std::uint32_t>(payload.size());
    const std::vector<std::uint8_t> frame = protocol::EncodeFrame(header, payload);
    out.insert(out.end(), frame.begin(), frame.end());
}

// A receiver's HELLO_ACK (with these capabilities) and START_ACK.
inline std::vector<std::uint8_t> HandshakeAnswers(protocol::Capabilities capabilities) {
    std::vector<std::uint8_t> out;
    AppendFrame(out, protocol::MessageType::kHelloAck, protocol::BuildHelloAck(capabilities));
    AppendFrame(out, protocol::MessageType::kStartAck);
    return out;
}

// How a target reads its input: the first byte chooses the chunk size (1 to 128 bytes,
// or whole reads) and whether the stream starts with a proper handshake answer; the rest
// is the receiver's stream.
struct FuzzStream {
    std::size_t chunk = 0;
    bool answered = false;
    std::span<const std::uint8_t> rest;
};

inline FuzzStream ReadFuzzStream(const std::uint8_t* data, std::size_t size) {
    FuzzStream stream;
    if (size == 0) {
        return stream;
    }
    stream.answered = (data[0] & 0x80) != 0;
    const std::size_t chunk = data[0] & 0x7F;
    stream.chunk = chunk == 0 ? 65536 : chunk;
    stream.rest = std::span(data + 1, size - 1);
    return stream;
}

}  // namespace nimbrel::fuzzing
