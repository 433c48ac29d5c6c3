/*
 * Runs one casting link to a receiver. Connect opens the transport, does the handshake and starts
 * three threads: one sends queued messages, one reads and dispatches frames, one queues pings.
 * OnVideoConfig, OnAudioConfig and OnPacket put messages in the queue and return without waiting
 * for the network. The loops run while connected_ is set; Fail clears it, empties the queue, wakes
 * the waiting threads and closes the transport, whoever calls it. Joining the threads is a
 * separate step, done by Connect and Shutdown, and closed_reported_ keeps on_closed to one call at
 * most per connection.
 */
#include "net/link_client.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/monotonic_clock.h"
#include "net/connect_tcp.h"
#include "net/plain_transport.h"
#include "net/socket_error.h"
#include "net/tls_transport.h"
#include "protocol/frame_accumulator.h"
#include "protocol/media_config_messages.h"
#include "protocol/protocol_error.h"
#include "protocol/session_messages.h"

namespace nimbrel {
namespace {

using protocol::MessageType;

constexpr std::size_t kReceiveBufferBytes = 65536;

// The link whose thread is running on this thread, if any.
thread_local const LinkClient* tl_link_on_this_thread = nullptr;

std::int32_t DrawStreamId() {
    std::random_device random;
    // The mask drops the sign bit, so the id is not negative: 0xFFFFFFFF becomes 0x7FFFFFFF.
    return static_cast<std::int32_t>(random() & 0x7FFFFFFFu);
}

using Clock = std::chrono::steady_clock;

// Whole milliseconds until deadline, at most INT32_MAX; 0 once it has passed.
std::int32_t MillisecondsLeft(Clock::time_point deadline) {
    // The cast drops fractions, so 0.9 ms left counts as 0 and ReadExactly treats it as expired.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(left, 0, INT32_MAX));
}

void ReadExactly(StreamTransport& transport, std::span<std::uint8_t> bytes,
                 Clock::time_point deadline) {
    std::size_t filled = 0;
    // A receive may bring fewer bytes than asked for: if 10 are wanted and 4 arrive, the next turn
    // writes from offset 4. An empty span, as for an answer without payload, reads nothing.
    while (filled < bytes.size()) {
        // One deadline for the whole answer: a receiver that trickles its
        // bytes does not get a fresh time-out with each of them.
        const std::int32_t left_ms = MillisecondsLeft(deadline);
        if (left_ms < 1) {
            throw std::runtime_error("handshake response timed out");
        }
        transport.SetReceiveTimeout(left_ms);
        const std::int32_t count = transport.Receive(bytes.subspan(filled));
        if (count == 0) {
            throw std::runtime_error("receiver closed connection");
        }
        if (count < 0) {
            throw std::runtime_error("handshake response timed out");
        }
        filled += static_cast<std::size_t>(count);
    }
}

// Handlers run on the link's threads or inside Connect; an exception let through could end the
// link or even the process.
template <typename Callback, typename... Args>
void CallIgnoringErrors(const Callback& callback, Args&&... args) {
    if (!callback) {
        return;
    }
    try {
        callback(std::forward<Args>(args)...);
    } catch (...) {
        // A handler's failure is not the link's business.
    }
}

}  // namespace

LinkClient::LinkClient(LinkClientConfig config)
    : config_(std::move(config)), stream_id_(DrawStreamId()) {
    if (config_.target.host.empty() || config_.target.port == 0) {
        throw std::invalid_argument("LinkClient target is invalid");
    }
    if (config_.tls && config_.pinned_fingerprint.empty()) {
        throw std::invalid_argument("TLS link requires a pinned fingerprint");
    }
}

LinkClient::~LinkClient() {
    Shutdown();
    MutexLock lock(transport_mutex_);
    transport_.reset();
}

void LinkClient::Connect() {
    bool report = false;
    std::exception_ptr failure;
    {
        // Held for the whole attempt, which makes a Shutdown on another thread wait for it.
        // Disconnect therefore calls InterruptConnect first, which needs a different mutex.
        MutexLock lock(connect_mutex_);
        if (connected_.load()) {
            throw std::logic_error("LinkClient is already connected");
        }
        // Threads of a link that ended by itself may still be leaving; they must be
        // gone before connected_ is set again, or they would carry on with it.
        JoinThreads();
        // Set before the handshake, so that messages offered meanwhile are queued for SendLoop and
        // a failure below finds a connection to end.
        connected_.store(true);
        closed_reported_.store(false);
        writer_.Restart();
        {
            MutexLock interrupt_lock(interrupt_mutex_);
            connecting_ = true;
            interrupt_requested_ = false;
        }
        try {
            const LinkTimeouts& timeouts = config_.timeouts;
            // One deadline covers both phases: with 3000 ms to connect and 5000 ms for the
            // answers, a connect that takes 1000 ms leaves 7000 ms for the rest.
            const Deadline deadline = Clock::now() +
                                      std::chrono::milliseconds(timeouts.connect_ms) +
                                      std::chrono::milliseconds(timeouts.handshake_receive_ms);
            std::shared_ptr<StreamTransport> transport = OpenTransport(deadline);
            {
                // Published before the handshake, as SendDirect fetches it through Transport() and
                // Fail closes it from there.
                MutexLock transport_lock(transport_mutex_);
                transport_ = transport;
            }
            // The time left can round down to 0, which for a socket time-out usually means no
            // limit; hence at least 1 ms.
            transport->SetSendTimeout(std::max(MillisecondsLeft(deadline), 1));
            Handshake(*transport, deadline);
            {
                MutexLock interrupt_lock(interrupt_mutex_);
                connecting_ = false;
                connecting_socket_ = UniqueFd();
                // An interrupt that came after the last answer was read is caught here. Testing it
                // under the lock that ends connecting_ leaves no gap: a later InterruptConnect
                // does nothing, and the Shutdown after it ends the link.
                if (interrupt_requested_) {
                    throw std::runtime_error(kSocketClosedText);
                }
            }
            transport->SetReceiveTimeout(timeouts.receive_poll_ms);
            transport->SetSendTimeout(static_cast<std::int32_t>(timeouts.inbound_silence_ms));
            // Stamped before the threads start; an old value would count as silence and could end
            // the new link at its first empty poll.
            last_inbound_ms_.store(MonotonicMillis());

            // If starting a thread throws, unwinding releases this lock before the handler below
            // calls JoinThreads, which takes it too.
            MutexLock threads_lock(threads_mutex_);
            send_thread_ = std::thread([this] {
                tl_link_on_this_thread = this;
                SendLoop();
            });
            receive_thread_ = std::thread([this] {
                tl_link_on_this_thread = this;
                ReceiveLoop();
            });
            heartbeat_thread_ = std::thread([this] {
                tl_link_on_this_thread = this;
                HeartbeatLoop();
            });
            return;
        } catch (...) {
            failure = std::current_exception();
            {
                MutexLock interrupt_lock(interrupt_mutex_);
                connecting_ = false;
                connecting_socket_ = UniqueFd();
            }
            // True when this call claimed the report. It is false after InterruptConnect, which
            // has set closed_reported_ already.
            report = Fail("connection or handshake failed", Report::kByCaller);
            JoinThreads();
        }
    }
    // Reported with no lock held, so that the handler may call Disconnect.
    if (report) {
        ReportClosed("connection or handshake failed");
    }
    std::rethrow_exception(failure);
}

std::shared_ptr<StreamTransport> LinkClient::OpenTransport(Deadline deadline) {
    const LinkTarget& target = config_.target;
    UniqueFd socket = ConnectTcp(target.host, target.port, config_.timeouts.connect_ms);
    {
        // A second descriptor of the same socket: shutting it down ends a
        // handshake that waits on the first, and it stays valid whatever the
        // transport does with the first.
        MutexLock interrupt_lock(interrupt_mutex_);
        // A stop during ConnectTcp had no descriptor to shut down and could just set the flag; it
        // takes effect here.
        if (interrupt_requested_) {
            throw std::runtime_error(kSocketClosedText);
        }
        connecting_socket_ = UniqueFd(::fcntl(socket.Get(), F_DUPFD_CLOEXEC, 0));
    }
    if (!config_.tls) {
        return std::make_shared<PlainTransport>(std::move(socket));
    }
    return std::make_shared<TlsTransport>(std::move(socket), target.host,
                                          config_.pinned_fingerprint,
                                          std::max(MillisecondsLeft(deadline), 1));
}

// Ends a Connect under way on another thread, without waiting for connect_mutex_, which that
// Connect holds.
void LinkClient::InterruptConnect() {
    MutexLock interrupt_lock(interrupt_mutex_);
    if (!connecting_) {
        return;
    }
    interrupt_requested_ = true;
    // The stop is the owner's own: the failed Connect reports nothing.
    closed_reported_.store(true);
    if (connecting_socket_.IsValid()) {
        ::shutdown(connecting_socket_.Get(), SHUT_RDWR);
    }
}

void LinkClient::Disconnect() {
    // A link thread must not go on to Shutdown: it could wait for connect_mutex_ while its holder
    // waits to join this very thread.
    if (OnLinkThread()) {
        // From a handler on one of the link's threads: end the link only. The
        // owner's next Disconnect, or the destructor, joins the threads.
        closed_reported_.store(true);
        SendStopIfConnected();
        Fail("", Report::kNo);
        return;
    }
    InterruptConnect();
    Shutdown();
}

void LinkClient::Shutdown() {
    MutexLock lock(connect_mutex_);
    // Claimed before STOP goes out: a receiver that closes on STOP makes the
    // receiving thread see an end, which is ours and must not be reported.
    closed_reported_.store(true);
    // STOP has to precede Fail, which clears connected_ and closes the transport. With no link up
    // there is no STOP to send, so Shutdown may be called again.
    SendStopIfConnected();
    Fail("", Report::kNo);
    JoinThreads();
}

void LinkClient::SendStopIfConnected() {
    if (!connected_.load()) {
        return;
    }
    // A write that cannot get its bytes out holds the writer until its
    // deadline; WriteLast then gives up and the caller closes the socket under
    // it instead.
    if (const std::shared_ptr<StreamTransport> transport = Transport()) {
        writer_.WriteLast(*transport, {.type = MessageType::kStop,
                                       .flags = 0,
                                       .stream = stream_id_,
                                       .pts_us = 0,
                                       .payload = {}});
    }
}

// HELLO and START each wait for their answer before anything else is sent. Reverse input is
// offered just when a handler is set, in line with Dispatch, which ignores those frames without
// one.
void LinkClient::Handshake(StreamTransport& transport, Deadline deadline) {
    const std::uint64_t capabilities = config_.on_reverse_input
                                           ? protocol::kCastCapabilitiesWithReverseInput
                                           : protocol::kCastCapabilities;
    SendDirect(MessageType::kHello, protocol::BuildHello(capabilities, protocol::kHelloProfileByte,
                                                         config_.device_id, config_.device_name));
    ReadHandshakeAnswer(transport, MessageType::kHelloAck, deadline);
    SendDirect(MessageType::kStart, protocol::BuildStart(protocol::SessionMode::kCast));
    ReadHandshakeAnswer(transport, MessageType::kStartAck, deadline);
}

void LinkClient::ReadHandshakeAnswer(StreamTransport& transport, MessageType expected,
                                     Deadline deadline) {
    std::array<std::uint8_t, protocol::kFrameHeaderSize> head{};
    ReadExactly(transport, head, deadline);
    const protocol::FrameHeader header = protocol::DecodeHeader(head);
    std::vector<std::uint8_t> payload(header.payload_length);
    // Read although its content is not used: the next header starts right behind it.
    ReadExactly(transport, payload, deadline);
    if (header.type != expected) {
        throw protocol::ProtocolError("unexpected handshake response");
    }
}

// Bypasses the queue, as the sending thread does not run during the handshake. The writer was
// restarted, so HELLO gets sequence number 0 and START number 1.
void LinkClient::SendDirect(MessageType type, std::span<const std::uint8_t> payload) {
    const std::shared_ptr<StreamTransport> transport = Transport();
    if (!transport) {
        throw std::runtime_error("transport closed");
    }
    WriteFrame(*transport, type, 0, 0, payload);
}

void LinkClient::WriteFrame(StreamTransport& transport, MessageType type, std::uint32_t flags,
                            std::int64_t pts_us, std::span<const std::uint8_t> payload) {
    writer_.Write(
        transport,
        {.type = type, .flags = flags, .stream = stream_id_, .pts_us = pts_us, .payload = payload});
}

bool LinkClient::Enqueue(OutboundMessage message) {
    if (!connected_.load() || message.WireSize() > OutboundQueue::kMaxBytes) {
        return false;
    }
    {
        MutexLock lock(queue_mutex_);
        // Tested again under the lock: Fail clears connected_ and then empties the queue under it.
        // Without this test a message could slip in after the emptying and go out on the next
        // connection.
        if (!connected_.load() || !queue_.Push(std::move(message))) {
            return false;
        }
    }
    queue_ready_.notify_one();
    return true;
}

bool LinkClient::OnVideoConfig(const VideoConfig& config) {
    return EnqueueConfiguration(MessageType::kVideoConfig, [&config] {
        return protocol::BuildVideoConfig(config.width, config.height, config.rotation, config.sps,
                                          config.pps);
    });
}

bool LinkClient::OnAudioConfig(const AudioConfig& config) {
    return EnqueueConfiguration(MessageType::kAudioConfig, [&config] {
        return protocol::BuildAudioConfig(config.sample_rate, config.channels, config.config);
    });
}

bool LinkClient::EnqueueConfiguration(
    MessageType type, const std::function<std::vector<std::uint8_t>()>& build_payload) {
    OutboundMessage message;
    try {
        message.payload = build_payload();
    } catch (const protocol::ProtocolError&) {
        return false;
    }
    message.type = type;
    message.flags = protocol::kFlagConfig;
    message.priority = true;
    return Enqueue(std::move(message));
}

bool LinkClient::OnPacket(MediaPacket packet) {
    const bool video = packet.kind == MediaKind::kVideo;
    // Reported as success: the receiver asked for no audio, so the caller need not treat the drop
    // as a failure.
    if (!video && audio_muted_.load()) {
        return true;
    }
    const std::size_t limit = video ? protocol::kVideoPayloadLimit : protocol::kAudioPayloadLimit;
    // Refused here because the writer throws on an oversized payload, which would end the link
    // from SendLoop.
    if (packet.data.size() > limit) {
        return false;
    }
    const bool key_frame = video && packet.key_frame;
    OutboundMessage message;
    message.type = video ? MessageType::kVideoFrame : MessageType::kAudioFrame;
    message.flags = key_frame ? protocol::kFlagKeyFrame : 0;
    message.pts_us = packet.pts;
    message.payload = std::move(packet.data);
    message.priority = key_frame;
    return Enqueue(std::move(message));
}

void LinkClient::SendLoop() {
    try {
        const std::shared_ptr<StreamTransport> transport = Transport();
        if (!transport) {
            throw std::runtime_error("transport closed");
        }
        for (;;) {
            OutboundMessage message;
            {
                MutexLock lock(queue_mutex_);
                lock.Wait(queue_ready_, [this] {
                    queue_mutex_.AssertHeld();
                    return !connected_.load() || !queue_.empty();
                });
                if (!connected_.load()) {
                    return;
                }
                // Not empty here: the wait ended under this lock with connected_ set, so a message
                // is what ended it.
                message = std::move(*queue_.Pop());
            }
            // Outside the queue's lock, so that a slow write does not hold up Enqueue.
            WriteFrame(*transport, message.type, message.flags, message.pts_us, message.payload);
        }
    } catch (const std::exception& error) {
        Fail(error.what(), Report::kYes);
    }
}

void LinkClient::ReceiveLoop() {
    try {
        const std::shared_ptr<StreamTransport> transport = Transport();
        if (!transport) {
            throw std::runtime_error("transport closed");
        }
        std::vector<std::uint8_t> buffer(kReceiveBufferBytes);
        protocol::FrameAccumulator accumulator;
        while (connected_.load()) {
            const std::int32_t count = transport->Receive(buffer);
            if (count == 0) {
                throw std::runtime_error("receiver closed connection");
            }
            if (count < 0) {
                // Any bytes count as a sign of life, even part of a frame. With a limit of 10000
                // ms, a time-out at 9900 ms of silence continues and one at 10000 ms ends the
                // link.
                const std::int64_t silent_ms = MonotonicMillis() - last_inbound_ms_.load();
                if (silent_ms >= config_.timeouts.inbound_silence_ms) {
                    throw std::runtime_error("10 second inbound timeout");
                }
                continue;
            }
            last_inbound_ms_.store(MonotonicMillis());
            // One read may bring part of a frame or several at once, hence the accumulator, which
            // lives as long as the loop.
            const auto frames =
                accumulator.Append(std::span(buffer.data(), static_cast<std::size_t>(count)));
            for (const protocol::Frame& frame : frames) {
                // A STOP or a handler's Disconnect may have ended the link in the middle of the
                // batch.
                if (!connected_.load()) {
                    break;
                }
                Dispatch(frame);
            }
        }
    } catch (const std::exception& error) {
        if (connected_.load()) {
            Fail(error.what(), Report::kYes);
        }
    }
}

void LinkClient::Dispatch(const protocol::Frame& frame) {
    switch (frame.header.type) {
        case MessageType::kKeyframeRequest:
            CallIgnoringErrors(config_.on_keyframe_request);
            break;
        case MessageType::kReceiverState:
            // A state that cannot be read changes nothing. Muting is set before the handler runs,
            // so the handler already finds OnPacket dropping unwanted audio.
            if (const auto state = protocol::ReadReceiverState(frame.payload)) {
                audio_muted_.store(!state->wants_audio);
                CallIgnoringErrors(config_.on_receiver_state, *state);
            }
            break;
        case MessageType::kPing: {
            // Queued rather than written here, so that reading goes on while a write is stalled.
            OutboundMessage pong;
            pong.type = MessageType::kPong;
            pong.pts_us = MonotonicMicros();
            pong.priority = true;
            Enqueue(std::move(pong));
            break;
        }
        case MessageType::kStop:
            Fail("receiver sent STOP", Report::kYes);
            break;
        case MessageType::kError:
            Fail("receiver sent ERROR", Report::kYes);
            break;
        case MessageType::kReverseInput:
            if (config_.on_reverse_input) {
                if (const auto event = protocol::ReadReverseInput(frame.payload)) {
                    CallIgnoringErrors(config_.on_reverse_input, *event);
                }
            }
            break;
        // PONG ends up here: it did its work by refreshing last_inbound_ms_ in ReceiveLoop.
        default:
            break;
    }
}

void LinkClient::HeartbeatLoop() {
    const auto interval = std::chrono::milliseconds(config_.timeouts.heartbeat_interval_ms);
    MutexLock lock(heartbeat_mutex_);
    while (connected_.load()) {
        // Counted from now, so the first ping goes out one interval after the start and a late
        // wake-up does not bring a burst of pings.
        const auto due = std::chrono::steady_clock::now() + interval;
        lock.WaitUntil(heartbeat_wake_, due, [this] { return !connected_.load(); });
        if (!connected_.load()) {
            return;
        }
        OutboundMessage ping;
        ping.type = MessageType::kPing;
        ping.pts_us = MonotonicMicros();
        ping.priority = true;
        Enqueue(std::move(ping));
    }
}

bool LinkClient::Fail(const std::string& reason, Report report) {
    // The exchange gives true to one caller per connection, so of several threads failing together
    // one goes on to report.
    const bool was_connected = connected_.exchange(false);
    {
        MutexLock lock(queue_mutex_);
        queue_.Clear();
    }
    queue_ready_.notify_all();
    {
        // Taken so that the heartbeat thread is either waiting or will see the flag.
        MutexLock lock(heartbeat_mutex_);
    }
    heartbeat_wake_.notify_all();
    if (const std::shared_ptr<StreamTransport> transport = Transport()) {
        transport->Close();
    }
    if (!was_connected || report == Report::kNo) {
        return false;
    }
    bool reported = false;
    // Fails when Disconnect, Shutdown or InterruptConnect set the flag first; their ends are not
    // reported.
    if (!closed_reported_.compare_exchange_strong(reported, true)) {
        return false;
    }
    if (report == Report::kByCaller) {
        return true;
    }
    ReportClosed(reason);
    return false;
}

void LinkClient::ReportClosed(const std::string& reason) {
    CallIgnoringErrors(config_.on_closed, reason);
}

void LinkClient::JoinThreads() {
    MutexLock lock(threads_mutex_);
    // Leaves each thread object free for reuse: assigning to a joinable std::thread would
    // terminate the process.
    for (std::thread* thread : {&send_thread_, &receive_thread_, &heartbeat_thread_}) {
        if (!thread->joinable()) {
            continue;
        }
        if (thread->get_id() == std::this_thread::get_id()) {
            // Only when the object is destroyed from its own thread's handler.
            thread->detach();
        } else {
            thread->join();
        }
    }
}

std::shared_ptr<StreamTransport> LinkClient::Transport() {
    // The caller's copy keeps the transport alive even if transport_ is replaced or reset
    // meanwhile.
    MutexLock lock(transport_mutex_);
    return transport_;
}

bool LinkClient::OnLinkThread() const {
    return tl_link_on_this_thread == this;
}

}  // namespace nimbrel
