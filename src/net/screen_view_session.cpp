/*
 * Runs one screen view session over a ControlChannel. Start does the HELLO and START exchanges on
 * the caller's thread, then launches a receiving thread that dispatches frames to the callbacks
 * and a heartbeat thread that sends PING. The atomics started_ and stop_requested_ tie the three
 * threads together: the first opens the Send methods, the second ends both loops and is not reset.
 * Stop closes the channel, wakes the heartbeat and joins both threads.
 */
#include "net/screen_view_session.h"

#include <chrono>
#include <stdexcept>
#include <utility>
#include <vector>

#include "protocol/session_messages.h"

namespace nimbrel {
namespace {

using protocol::MessageType;

constexpr std::size_t kViewReadSize = 65'536;
constexpr const char* kPeerClosedReason = "receiver closed the connection";

// Lets the constructor refuse a null transport inside its initializer list, before channel_ is
// built from it.
std::unique_ptr<StreamTransport> RequireTransport(std::unique_ptr<StreamTransport> transport) {
    if (!transport) {
        throw std::invalid_argument("screen view transport is null");
    }
    return transport;
}

}  // namespace

// channel_ is declared before options_ and so initialized first, which lets it read
// write_timeout_ms before options is moved from. Keep that member order.
ScreenViewSession::ScreenViewSession(std::unique_ptr<StreamTransport> transport,
                                     ScreenViewOptions options, ScreenViewCallbacks callbacks)
    : channel_(RequireTransport(std::move(transport)), options.write_timeout_ms),
      options_(std::move(options)),
      callbacks_(std::move(callbacks)) {
    // Reads the member, as the parameter has been moved from. An interval of 0 would make every
    // heartbeat due at once and send PING without a pause.
    if (options_.ping_interval_ms <= 0) {
        throw std::invalid_argument("ping interval must be positive");
    }
}

ScreenViewSession::~ScreenViewSession() {
    Stop();
}

// To be called once: assigning to a std::thread that is still joinable ends the process. One
// deadline covers both replies, so with 5000 ms and a HELLO_ACK after 3000 ms, START_ACK has 2000
// ms left. A handshake that throws leaves no thread behind.
void ScreenViewSession::Start() {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.handshake_timeout_ms);
    channel_.SendFrame(
        MessageType::kHello, 0, 0,
        protocol::BuildHello(protocol::kScreenViewCapabilities, protocol::kHelloProfileByte,
                             options_.device_id, options_.device_name));
    const protocol::Frame hello_ack = channel_.ReceiveBefore(deadline);
    if (hello_ack.header.type != MessageType::kHelloAck) {
        throw std::runtime_error("expected HELLO_ACK");
    }
    receiver_capabilities_.store(protocol::ReadHelloAckCapabilities(hello_ack.payload));
    if ((receiver_capabilities_.load() & protocol::kReceiverSupportsScreenView) == 0) {
        throw std::runtime_error(
            "receiver does not support screen view (update Quillora on the receiver)");
    }
    channel_.SendFrame(MessageType::kStart, 0, 0,
                       protocol::BuildStart(protocol::SessionMode::kScreenView));
    const protocol::Frame start_ack = channel_.ReceiveBefore(deadline);
    if (start_ack.header.type != MessageType::kStartAck) {
        throw std::runtime_error("expected START_ACK");
    }
    {
        // Stop sets stop_requested_ before it takes this mutex. So either the flag is seen here
        // and no thread starts, or Stop gets the mutex later and finds both threads to join.
        MutexLock lock(threads_mutex_);
        if (stop_requested_.load()) {
            throw std::runtime_error("screen view session was stopped");
        }
        // Set before the receiving thread exists, because ReceiveLoop clears it on its way out;
        // set afterwards, it could mark a finished session as started.
        started_.store(true);
        // The capture calls TakePending on this thread, so the frames left in the channel by the
        // handshake are moved out before the receiving thread begins to read.
        receive_thread_ = std::thread(
            [this, frames = channel_.TakePending()]() mutable { ReceiveLoop(std::move(frames)); });
        heartbeat_thread_ = std::thread([this] { HeartbeatLoop(); });
    }
    if (started_.load()) {
        try {
            channel_.SendFrame(MessageType::kKeyframeRequest, 0, 0, {});
        } catch (const std::exception&) {
            // The receiving thread sees the same broken connection and reports it.
        }
    }
}

void ScreenViewSession::Stop() {
    // The exchange lets only one caller send STOP, and none does when the receiver's own STOP or
    // ERROR has already set the flag.
    if (!stop_requested_.exchange(true) && started_.load()) {
        // Not sent when a write is stuck: the connection is going away anyway.
        channel_.SendLastFrame(MessageType::kStop);
    }
    // Has to come before the joins: the receiving thread reads without a time limit, so the flag
    // alone would not wake it.
    channel_.Close();
    { MutexLock lock(heartbeat_mutex_); }
    // Taking and releasing heartbeat_mutex_ first means the heartbeat is either already waiting or
    // will still see the flag, so this notification cannot fall between its check and its wait.
    heartbeat_signal_.notify_all();
    std::thread heartbeat_thread;
    std::thread receive_thread;
    {
        MutexLock lock(threads_mutex_);
        // A thread cannot join itself. When Stop runs in a callback, the receiving thread's handle
        // stays in the member for a later Stop, such as the destructor's. The other handles move
        // to locals so that the joins happen without the mutex, which a callback calling Stop
        // would need.
        const auto self = std::this_thread::get_id();
        if (heartbeat_thread_.get_id() != self) {
            heartbeat_thread = std::move(heartbeat_thread_);
        }
        if (receive_thread_.get_id() != self) {
            receive_thread = std::move(receive_thread_);
        }
    }
    if (heartbeat_thread.joinable()) {
        heartbeat_thread.join();
    }
    if (receive_thread.joinable()) {
        receive_thread.join();
    }
    started_.store(false);
}

void ScreenViewSession::SendKey(protocol::ViewKey key, protocol::KeyAction action) {
    if (started_.load()) {
        channel_.SendFrame(MessageType::kViewKey, 0, 0, protocol::BuildViewKey(key, action));
    }
}

void ScreenViewSession::SendPointer(protocol::PointerAction action, std::uint16_t x,
                                    std::uint16_t y) {
    if (started_.load()) {
        channel_.SendFrame(MessageType::kViewPointer, 0, 0,
                           protocol::BuildViewPointer(action, x, y));
    }
}

// Text over the limit is dropped whole, not cut.
void ScreenViewSession::SendText(std::string_view text) {
    if (started_.load() && !text.empty() && text.size() <= protocol::kMaxViewTextSize) {
        channel_.SendFrame(MessageType::kViewText, 0, 0, protocol::BuildViewText(text));
    }
}

void ScreenViewSession::ReceiveLoop(std::deque<protocol::Frame> handed_over) {
    std::string reason = kPeerClosedReason;
    try {
        channel_.SetReceiveTimeout(0);
        // Frames from the handshake arrived before anything Read can return, so they are handled
        // first to keep the stream in order.
        for (const auto& frame : handed_over) {
            HandleFrame(frame, reason);
        }
        std::vector<protocol::Frame> frames;
        while (!stop_requested_.load()) {
            frames.clear();
            const auto result = channel_.Read(kViewReadSize, frames);
            if (result == ControlChannel::ReadResult::kPeerClosed) {
                break;
            }
            for (const auto& frame : frames) {
                HandleFrame(frame, reason);
            }
        }
    } catch (const std::exception& error) {
        // After a stop request an exception is just the closed channel ending the read, so its
        // text is not taken as the reason.
        if (!stop_requested_.load()) {
            reason = error.what();
        }
    }
    if (stop_requested_.load() && reason == kPeerClosedReason) {
        reason = "closed";
    }
    // Cleared before on_closed runs, so that inside the callback IsStarted is false and the Send
    // methods do nothing.
    started_.store(false);
    if (!closed_reported_.exchange(true) && callbacks_.on_closed) {
        try {
            callbacks_.on_closed(reason);
        } catch (const std::exception&) {
            // A failing owner callback must not take the receiving thread down.
        }
    }
}

// Exceptions from a video callback or from sending PONG pass through to ReceiveLoop, which ends
// the session with their text as the reason.
void ScreenViewSession::HandleFrame(const protocol::Frame& frame, std::string& reason) {
    switch (frame.header.type) {
        case MessageType::kVideoConfig:
            // A payload that does not parse as a config is skipped and the session goes on.
            if (const auto config = protocol::ReadScreenViewConfig(frame.payload);
                config && callbacks_.on_video_config) {
                callbacks_.on_video_config(*config);
            }
            break;
        case MessageType::kVideoFrame:
            if (callbacks_.on_video_frame) {
                callbacks_.on_video_frame(frame.payload.data(), frame.payload.size(),
                                          frame.header.pts_us,
                                          (frame.header.flags & protocol::kFlagKeyFrame) != 0);
            }
            break;
        case MessageType::kPing:
            channel_.SendFrame(MessageType::kPong, 0, 0, {});
            break;
        case MessageType::kStop:
            reason = "receiver ended the session";
            stop_requested_.store(true);
            break;
        case MessageType::kError:
            reason = "receiver refused the session";
            stop_requested_.store(true);
            break;
        // Other types, among them the PONG replies to the heartbeat, need no action.
        default:
            break;
    }
}

void ScreenViewSession::HeartbeatLoop() {
    MutexLock lock(heartbeat_mutex_);
    while (!stop_requested_.load()) {
        // Counted anew each round, after the previous write: with 3000 ms and a PING that took 200
        // ms to send, the next one starts about 3200 ms after the last.
        const auto due =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.ping_interval_ms);
        lock.WaitUntil(heartbeat_signal_, due, [&] { return stop_requested_.load(); });
        if (stop_requested_.load()) {
            return;
        }
        // Released during the write, so that Stop does not wait for heartbeat_mutex_ behind a slow
        // send.
        lock.Unlock();
        try {
            channel_.SendFrame(MessageType::kPing, 0, 0, {});
        } catch (const std::exception&) {
            return;
        }
        lock.Lock();
    }
}

}  // namespace nimbrel
