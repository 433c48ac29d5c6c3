#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "net/control_channel.h"
#include "net/stream_transport.h"
#include "protocol/content_messages.h"

namespace nimbrel {

struct ContentSessionTiming {
    std::int32_t handshake_timeout_ms = 5000;  // HELLO_ACK and START_ACK together
    std::int32_t offer_timeout_ms = 5000;      // verdict on an offer
    std::int32_t confirm_timeout_ms = 30000;   // verdict after the last chunk
    std::int32_t keepalive_interval_ms = 3000;
    // A write that gets no byte out for this long (a receiver that stopped
    // reading) ends the session.
    std::int32_t write_timeout_ms = 10000;
};

// Bytes of a transfer that are read while it is sent, one chunk at a time, so that a
// large document is never held whole. Called on the transferring thread only.
class ContentReader {
  public:
    virtual ~ContentReader() = default;
    // Fills `into` with the bytes from `offset` on. Throws std::runtime_error, whose text
    // becomes the transfer's error, when they cannot be read.
    virtual void ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) = 0;
};

// What the content worker hands to a session for one transfer.
struct OutgoingContent {
    protocol::ContentKind kind = protocol::ContentKind::kPhoto;
    std::string mime_type;
    std::string display_name;
    std::string extension;            // lower case, no dot
    std::vector<std::uint8_t> bytes;  // the content, unless a reader is set
    // Instead of bytes: reader_size_bytes bytes read while sending.
    std::shared_ptr<ContentReader> reader;
    std::uint64_t reader_size_bytes = 0;

    std::uint64_t SizeBytes() const { return reader ? reader_size_bytes : bytes.size(); }
};

struct TransferResult {
    std::uint16_t code = 0;  // the receiver's verdict; 0 accepted or completed
    bool answered = false;   // false: failed before a verdict, see error
    std::string error;
};

// Called after each chunk with the bytes sent so far and the total.
using TransferProgress = std::function<void(std::uint64_t sent_bytes, std::uint64_t total_bytes)>;

// A content session on a receiver's TLS control channel: HELLO, START in
// content mode, then any number of transfers (CONTENT_OFFER, verdict, 1 MiB
// CONTENT_CHUNKs, final verdict) until either side ends it.
//
// Threads: the user (Open, Transfer, Close), a receiving thread (answers PING,
// collects CONTENT_RESULTs, notices STOP, ERROR and the closed connection) and
// a keep-alive thread (PING every interval). Frames are written one at a time
// by ControlChannel. state_mutex_ guards results_ and error_; open_ and the
// capabilities are atomic. An ended session is never reopened.
class ContentSession {
  public:
    // Throws std::invalid_argument "content session transport is null".
    ContentSession(std::unique_ptr<StreamTransport> transport, std::string device_id,
                   std::string device_name, ContentSessionTiming timing = {});
    ~ContentSession();
    ContentSession(const ContentSession&) = delete;
    ContentSession& operator=(const ContentSession&) = delete;

    // Handshake, then the two threads. Throws on failure ("receiver did not
    // answer in time", "receiver closed the connection", "expected HELLO_ACK,
    // got <name>", "expected START_ACK, got <name>", transport errors).
    void Open() EXCLUDES(threads_mutex_);
    bool IsOpen() const { return open_.load(); }
    // Whether the receiver announced this kind (an unannounced mask accepts both).
    bool Accepts(protocol::ContentKind kind) const;
    // Never throws; every failure is in the result.
    TransferResult Transfer(const OutgoingContent& content, const TransferProgress& progress);
    // Not open any more, waiters woken, transport closed, threads joined (except
    // the calling thread). Idempotent; safe from any thread.
    void Close() EXCLUDES(threads_mutex_, state_mutex_);

  private:
    void ReceiveLoop();
    void KeepAliveLoop();
    void HandleFrame(const protocol::Frame& frame);
    void End(const std::string& reason);
    // The code of this id's verdict, or nothing when the session ended or the
    // time ran out first.
    std::optional<std::uint16_t> WaitForVerdict(std::uint32_t content_id, std::int32_t timeout_ms);
    TransferResult SendAndConfirm(const OutgoingContent& content, const TransferProgress& progress);

    ControlChannel channel_;
    const std::string device_id_;
    const std::string device_name_;
    const ContentSessionTiming timing_;
    std::atomic<std::int32_t> next_content_id_{1};
    std::atomic<bool> open_{false};
    std::atomic<std::uint64_t> receiver_capabilities_{0};

    mutable Mutex state_mutex_;
    std::condition_variable result_signal_;
    // Verdicts not yet claimed.
    std::deque<std::pair<std::uint32_t, std::uint16_t>> results_ GUARDED_BY(state_mutex_);
    std::string error_ GUARDED_BY(state_mutex_);  // first reason the session ended

    Mutex keepalive_mutex_;
    std::condition_variable keepalive_signal_;

    Mutex threads_mutex_;  // never held in a join
    bool closed_ GUARDED_BY(threads_mutex_) = false;
    std::thread receive_thread_ GUARDED_BY(threads_mutex_);
    std::thread keepalive_thread_ GUARDED_BY(threads_mutex_);
};

}  // namespace nimbrel
