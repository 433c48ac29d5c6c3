/*
 * Runs a content session over one control channel. Open performs the handshake on the caller's
 * thread, then starts a receiving and a keep-alive thread. A transfer sends an offer, waits for
 * its verdict, sends the chunks and waits again; the receiving thread hands verdicts over through
 * results_, matched by content id. Either thread ends the session through End, which records the
 * reason, clears open_ and wakes the waiters, but joins nothing. Close does the joining and also
 * shuts the channel.
 */
#include "net/content_session.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "net/utf8_prefix.h"
#include "protocol/message_type.h"
#include "protocol/session_messages.h"

namespace nimbrel {
namespace {

using protocol::MessageType;

constexpr std::size_t kReceiveReadSize = 16'384;
// Upper limit on one quiet read, after which ReceiveLoop looks at open_ again.
constexpr std::int32_t kReceivePollMs = 1000;
constexpr std::size_t kChunkSize = protocol::kMaxContentChunkData;  // 1 MiB
constexpr std::size_t kMaxOfferedNameBytes = 80;

std::string UnexpectedAnswer(const char* expected, const protocol::Frame& frame) {
    return std::string("expected ") + expected + ", got " +
           std::string(protocol::MessageTypeName(protocol::ToWire(frame.header.type)));
}

}  // namespace

// The null check sits in the initializer because ControlChannel uses the transport in its own
// constructor, before this body would run.
ContentSession::ContentSession(std::unique_ptr<StreamTransport> transport, std::string device_id,
                               std::string device_name, ContentSessionTiming timing)
    : channel_(transport ? std::move(transport)
                         : throw std::invalid_argument("content session transport is null"),
               timing.write_timeout_ms),
      device_id_(std::move(device_id)),
      device_name_(std::move(device_name)),
      timing_(timing) {}

ContentSession::~ContentSession() {
    Close();
}

void ContentSession::Open() {
    // One deadline covers both answers: if HELLO_ACK takes 4000 of 5000 ms, START_ACK has about
    // 1000 left.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timing_.handshake_timeout_ms);
    channel_.SendFrame(MessageType::kHello, 0, 0,
                       protocol::BuildHello(protocol::kContentCapabilities,
                                            protocol::kHelloProfileByte, device_id_, device_name_));
    const protocol::Frame hello_ack = channel_.ReceiveBefore(deadline);
    if (hello_ack.header.type != MessageType::kHelloAck) {
        throw std::runtime_error(UnexpectedAnswer("HELLO_ACK", hello_ack));
    }
    receiver_capabilities_.store(protocol::ReadHelloAckCapabilities(hello_ack.payload));
    channel_.SendFrame(MessageType::kStart, 0, 0,
                       protocol::BuildStart(protocol::SessionMode::kContent));
    const protocol::Frame start_ack = channel_.ReceiveBefore(deadline);
    if (start_ack.header.type != MessageType::kStartAck) {
        throw std::runtime_error(UnexpectedAnswer("START_ACK", start_ack));
    }
    // Close sets closed_ and takes the threads under this same mutex. So either Close finds the
    // threads started here and joins them, or this check sees closed_ and starts none.
    MutexLock lock(threads_mutex_);
    if (closed_) {
        throw std::runtime_error("session is not open");
    }
    // Must precede the threads, since both loops return once they see open_ false.
    open_.store(true);
    receive_thread_ = std::thread([this] { ReceiveLoop(); });
    keepalive_thread_ = std::thread([this] { KeepAliveLoop(); });
}

// Kinds other than photo and document are refused even when the receiver announced no mask.
bool ContentSession::Accepts(protocol::ContentKind kind) const {
    const std::uint64_t capabilities = receiver_capabilities_.load();
    if (kind != protocol::ContentKind::kPhoto && kind != protocol::ContentKind::kDocument) {
        return false;
    }
    if (capabilities == 0) {
        return true;
    }
    const std::uint64_t bit = kind == protocol::ContentKind::kPhoto
                                  ? protocol::kReceiverAcceptsPhotos
                                  : protocol::kReceiverAcceptsDocuments;
    return (capabilities & bit) != 0;
}

// Turns exceptions from the channel, the reader or the progress callback into an unanswered result
// carrying their text.
TransferResult ContentSession::Transfer(const OutgoingContent& content,
                                        const TransferProgress& progress) {
    try {
        return SendAndConfirm(content, progress);
    } catch (const std::exception& error) {
        return {0, false, error.what()};
    }
}

TransferResult ContentSession::SendAndConfirm(const OutgoingContent& content,
                                              const TransferProgress& progress) {
    if (!open_.load()) {
        // error_ stays empty if Open never succeeded or the session was simply closed, hence the
        // general text.
        MutexLock lock(state_mutex_);
        return {0, false, error_.empty() ? "session is not open" : error_};
    }
    const std::uint64_t total = content.SizeBytes();
    if (total == 0) {
        return {0, false, "file is empty"};
    }
    // Ids come from an atomic counter, so concurrent transfers get different ones and each can
    // claim its own verdicts. The id doubles as the stream number of the transfer's frames.
    const std::uint32_t content_id = static_cast<std::uint32_t>(next_content_id_.fetch_add(1));
    const auto stream = static_cast<std::int32_t>(content_id);
    protocol::ContentOffer offer;
    offer.content_id = content_id;
    offer.kind = content.kind;
    offer.mime_type = content.mime_type;
    offer.display_name = Utf8Prefix(content.display_name, kMaxOfferedNameBytes);
    offer.total_size = static_cast<std::int64_t>(total);
    offer.extension = content.extension;
    channel_.SendFrame(MessageType::kContentOffer, 0, stream, protocol::BuildContentOffer(offer));

    const std::optional<std::uint16_t> offer_verdict =
        WaitForVerdict(content_id, timing_.offer_timeout_ms);
    if (!offer_verdict) {
        return {0, false, open_.load() ? "receiver did not answer the offer" : "connection lost"};
    }
    // A nonzero verdict is an answer, not a failure: no chunk is sent and the error text stays
    // empty.
    if (*offer_verdict != 0) {
        return {*offer_verdict, true, {}};
    }

    std::vector<std::uint8_t> read_chunk;  // reused while a reader supplies the bytes
    std::uint32_t chunk_index = 0;
    // With 1 MiB chunks, a total of 2,500,000 gives offsets 0, 1,048,576 and 2,097,152; the last
    // chunk has 402,848 bytes.
    for (std::uint64_t offset = 0; offset < total; offset += kChunkSize, ++chunk_index) {
        if (!open_.load()) {
            return {0, false, "connection lost"};
        }
        // Compared in 64 bits, so the remainder of a large file is not cut short before the
        // minimum is taken.
        const std::size_t size =
            static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, total - offset));
        std::span<const std::uint8_t> data;
        if (content.reader) {
            read_chunk.resize(size);
            content.reader->ReadAt(offset, read_chunk);
            data = read_chunk;
        } else {
            data = std::span(content.bytes).subspan(static_cast<std::size_t>(offset), size);
        }
        channel_.SendFrame(
            MessageType::kContentChunk, protocol::ContentChunkFlags(offset, size, total), stream,
            protocol::BuildContentChunk(content_id, chunk_index, offset, total, data));
        if (progress) {
            progress(offset + size, total);
        }
    }

    // Verdicts are not looked at between chunks. One that arrives early waits in results_ and is
    // claimed here at once.
    const std::optional<std::uint16_t> final_verdict =
        WaitForVerdict(content_id, timing_.confirm_timeout_ms);
    if (!final_verdict) {
        return {0, false, open_.load() ? "receiver did not confirm in time" : "connection lost"};
    }
    return {*final_verdict, true, {}};
}

std::optional<std::uint16_t> ContentSession::WaitForVerdict(std::uint32_t content_id,
                                                            std::int32_t timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    MutexLock lock(state_mutex_);
    std::optional<std::uint16_t> code;
    // Removes the verdict as it reads it. The offer and the final verdict share one id, so an
    // offer verdict left behind would be taken for the final one.
    const auto claim = [&] {
        state_mutex_.AssertHeld();  // called by the wait below, which holds it
        const auto found = std::find_if(results_.begin(), results_.end(), [&](const auto& entry) {
            return entry.first == content_id;
        });
        if (found == results_.end()) {
            return false;
        }
        code = found->second;
        results_.erase(found);
        return true;
    };
    // claim runs before the open_ test, so a verdict that arrived just before the session ended is
    // still returned.
    lock.WaitUntil(result_signal_, deadline, [&] { return claim() || !open_.load(); });
    return code;
}

void ContentSession::ReceiveLoop() {
    // Frames read along with START_ACK are still held by the channel; handling them first keeps
    // the order of arrival and loses none.
    std::deque<protocol::Frame> inbound = channel_.TakePending();
    try {
        for (;;) {
            // Queued frames are drained before the next read, so a STOP behind a verdict takes
            // effect only after that verdict is stored.
            if (!inbound.empty()) {
                const protocol::Frame frame = std::move(inbound.front());
                inbound.pop_front();
                const MessageType type = frame.header.type;
                if (type == MessageType::kStop) {
                    End("receiver ended the session");
                    return;
                }
                if (type == MessageType::kError) {
                    End("receiver reported an error");
                    return;
                }
                HandleFrame(frame);
                continue;
            }
            // Notices an end caused elsewhere, such as a failed keep-alive write, which does not
            // itself close the transport.
            if (!open_.load()) {
                return;
            }
            channel_.SetReceiveTimeout(kReceivePollMs);
            std::vector<protocol::Frame> frames;
            const auto result = channel_.Read(kReceiveReadSize, frames);
            if (result == ControlChannel::ReadResult::kPeerClosed) {
                End("receiver closed the connection");
                return;
            }
            for (auto& frame : frames) {
                inbound.push_back(std::move(frame));
            }
        }
    } catch (const std::exception& error) {
        End(error.what());
    }
}

void ContentSession::HandleFrame(const protocol::Frame& frame) {
    switch (frame.header.type) {
        case MessageType::kPing:
            channel_.SendFrame(MessageType::kPong, 0, 0, {});
            break;
        case MessageType::kContentResult: {
            const auto result = protocol::ReadContentResult(frame.payload);
            {
                // An unreadable result is dropped; the waiter then goes on until a usable one, its
                // timeout or the end of the session.
                MutexLock lock(state_mutex_);
                if (result) {
                    results_.emplace_back(result->content_id,
                                          static_cast<std::uint16_t>(result->code));
                }
            }
            result_signal_.notify_all();
            break;
        }
        default:
            break;
    }
}

void ContentSession::KeepAliveLoop() {
    try {
        // Declared inside the try so that unwinding releases the mutex before the handler calls
        // End, which locks it too.
        MutexLock lock(keepalive_mutex_);
        while (open_.load()) {
            const auto due = std::chrono::steady_clock::now() +
                             std::chrono::milliseconds(timing_.keepalive_interval_ms);
            lock.WaitUntil(keepalive_signal_, due, [&] { return !open_.load(); });
            if (!open_.load()) {
                return;
            }
            // Released while writing, so that End and Close, which need this mutex, are not held
            // up by a slow write.
            lock.Unlock();
            channel_.SendFrame(MessageType::kPing, 0, 0, {});
            lock.Lock();
        }
    } catch (const std::exception& error) {
        End(error.what());
    }
}

// Callable from either thread. The first reason is kept, so a later error that merely follows from
// it does not hide the cause.
void ContentSession::End(const std::string& reason) {
    {
        MutexLock lock(state_mutex_);
        if (error_.empty()) {
            error_ = reason;
        }
        // Changed under state_mutex_, so a waiter cannot test open_, miss the change and then
        // sleep through the notification.
        open_.store(false);
    }
    result_signal_.notify_all();
    { MutexLock lock(keepalive_mutex_); }
    // The empty lock above waits until the keep-alive thread is either asleep, and so gets this
    // signal, or has yet to test open_.
    keepalive_signal_.notify_all();
}

void ContentSession::Close() {
    std::thread receive_thread;
    std::thread keepalive_thread;
    {
        MutexLock lock(threads_mutex_);
        closed_ = true;
        const auto self = std::this_thread::get_id();
        // A thread cannot join itself, so when called from one of the two threads, that one is
        // left in its member.
        if (receive_thread_.get_id() != self) {
            receive_thread = std::move(receive_thread_);
        }
        if (keepalive_thread_.get_id() != self) {
            keepalive_thread = std::move(keepalive_thread_);
        }
    }
    {
        // Same order as in End: the flag under the lock first, then the wake-ups.
        MutexLock lock(state_mutex_);
        open_.store(false);
    }
    result_signal_.notify_all();
    { MutexLock lock(keepalive_mutex_); }
    keepalive_signal_.notify_all();
    // Closed before the joins, so the threads are not waited for while the connection is still in
    // use. No mutex is held from here on.
    channel_.Close();
    if (keepalive_thread.joinable()) {
        keepalive_thread.join();
    }
    if (receive_thread.joinable()) {
        receive_thread.join();
    }
}

}  // namespace nimbrel
