/*
 * Runs one connection on one thread: Run builds the transport, then Loop alternates deadline
 * checks, pings and handler ticks with a bounded read and gives each frame to Handle. Handle takes
 * the phase from HELLO through START to a mode, after which frames outside the link's own types go
 * to that mode's handler. A non-empty end_reason_ ends the loop, while closing_deadline_us_ marks
 * a session the receiver has ended and whose close by the sender is awaited. Other threads reach
 * in through the atomic stop flag and the gate; the remaining changing state belongs to the
 * session thread and has no lock.
 */
#include "session.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/monotonic_clock.h"
#include "mode_handlers.h"
#include "protocol/protocol_error.h"
#include "protocol/session_messages.h"

namespace nimbrel::receiver {
namespace {

using protocol::MessageType;

constexpr std::int64_t kClosingWaitUs = 3'000'000;
// Loop looks at the stop flag and its deadlines only between reads, so this bounds how long a
// quiet link can delay noticing them.
constexpr std::int32_t kMaxReadWaitMs = 100;
constexpr const char* kDroppedText = "dropped before HELLO to make room on a full port";

const char* ModeName(protocol::SessionMode mode) {
    switch (mode) {
        case protocol::SessionMode::kCast:
            return "cast";
        case protocol::SessionMode::kContent:
            return "content";
        case protocol::SessionMode::kScreenView:
            return "screen-view";
    }
    return "unknown";
}

const char* FaultName(SessionFault fault) {
    switch (fault) {
        case SessionFault::kStop:
            return "stop";
        case SessionFault::kError:
            return "error";
        case SessionFault::kSilent:
            return "silent";
        case SessionFault::kDrop:
            return "drop";
        case SessionFault::kNone:
            break;
    }
    return "none";
}

}  // namespace

// The handshake deadline is taken here rather than in Run, so time spent waiting for the session
// thread to start counts against it.
Session::Session(std::uint64_t connection, ChannelKind kind, std::string listener, std::string peer,
                 TransportFactory make_transport, SessionContext& context, UniqueFd wake_socket)
    : connection_(connection),
      kind_(kind),
      listener_(std::move(listener)),
      peer_(std::move(peer)),
      make_transport_(std::move(make_transport)),
      context_(context),
      handshake_deadline_us_(MonotonicMicros() + context.options.handshake_timeout_ms * 1000),
      gate_(std::move(wake_socket)),
      rules_(kind) {}

Session::~Session() = default;

// Failures become an end reason instead of leaving the thread, and the cleanup below runs for
// normal ends and caught exceptions alike.
void Session::Run() {
    context_.events.Write(JsonLine("connection")
                              .Add("conn", connection_)
                              .Add("listener", listener_)
                              .Add("peer", peer_));
    try {
        // The transport gets only what is left of the shared deadline. With 5,000 ms allowed and
        // 20 ms gone, it gets 4,980; the floor of 1 keeps the value positive when the time is
        // already used up.
        const std::int64_t handshake_left_ms =
            std::max<std::int64_t>((handshake_deadline_us_ - MonotonicMicros()) / 1000, 1);
        // The factory may throw, which leaves channel_ and io_ null; the null checks after the try
        // block depend on that. The callback captures this, which is sound because the session
        // owns the channel.
        channel_ = std::make_unique<FrameChannel>(
            make_transport_(static_cast<std::int32_t>(handshake_left_ms)),
            [this](const protocol::FrameHeader& header) {
                context_.events.Write(JsonLine("sent")
                                          .Add("conn", connection_)
                                          .Add("type", protocol::ToWire(header.type))
                                          .Add("name", TypeName(protocol::ToWire(header.type)))
                                          .Add("flags", header.flags)
                                          .Add("size", header.payload_length)
                                          .Add("pts", header.pts_us)
                                          .Add("seq", header.sequence));
            });
        context_.events.Write(
            JsonLine("transport").Add("conn", connection_).Add("secure", channel_->IsSecure()));
        // io_ keeps a reference to the channel, and the handlers are built on io_. The members are
        // declared in that order, so destruction runs from handler to io_ to channel.
        io_ = std::make_unique<SessionIo>(SessionIo{connection_, *channel_, context_});
        Loop();
    } catch (const protocol::ProtocolError& error) {
        context_.events.Violation(connection_, std::string("malformed frame: ") + error.what());
        end_reason_ = std::string("protocol error: ") + error.what();
    } catch (const std::exception& error) {
        if (end_reason_.empty()) {
            end_reason_ = error.what();
        }
    }
    // A drop overrides any reason set above, because the error seen by this thread is only a
    // consequence of the drop.
    if (gate_.Dropped()) {
        // Whatever the shut-down socket made the handshake or a read say.
        end_reason_ = kDroppedText;
    }
    // This can be a second OnEnd: BeginClosing and the silent fault also call it and keep the
    // handler. Handlers therefore have to accept repeated calls.
    if (handler_) {
        const bool on_purpose = sender_stopped_ || stop_requested_ || closing_deadline_us_;
        handler_->OnEnd(on_purpose ? SessionEnd::kStopped : SessionEnd::kLost);
    }
    if (kind_ == ChannelKind::kCast && phase_ != SessionPhase::kAwaitHello) {
        context_.status.Disconnected();
    }
    if (channel_) {
        channel_->Close();
    }
    if (io_) {
        context_.events.ReportSuppressed(connection_, io_->violations);
    }
    gate_.End();
    context_.events.Write(JsonLine("closed").Add("conn", connection_).Add("reason", end_reason_));
}

void Session::Loop() {
    const std::int64_t inbound_timeout_us = context_.options.inbound_timeout_ms * 1000;
    const std::int64_t ping_interval_us = context_.options.ping_interval_ms * 1000;
    while (end_reason_.empty()) {
        const std::int64_t now = MonotonicMicros();
        // STOP goes out only to a peer whose HELLO was acknowledged, and not when a closing
        // message was sent already.
        if (stop_requested_) {
            if (phase_ != SessionPhase::kAwaitHello && !closing_deadline_us_) {
                try {
                    Send(MessageType::kStop);
                } catch (const std::exception&) {
                    // The connection may already be gone; the session ends either way.
                }
            }
            end_reason_ = "receiver shut down";
            break;
        }
        if (closing_deadline_us_ && now >= *closing_deadline_us_) {
            end_reason_ = "sender did not close after the receiver ended the session";
            break;
        }
        // One deadline for the TLS handshake and HELLO together, then the
        // link's own inbound time-out: a peer that drips bytes or goes quiet
        // gives its thread back.
        if (phase_ == SessionPhase::kAwaitHello && now >= handshake_deadline_us_) {
            end_reason_ = "no HELLO in time";
            break;
        }
        if (phase_ == SessionPhase::kAwaitHello && gate_.Dropped()) {
            break;  // Run gives the reason
        }
        // This check also applies while closing, so a silent peer can be given up before the
        // closing deadline if the inbound time-out is the shorter one.
        if (phase_ != SessionPhase::kAwaitHello &&
            now - channel_->LastDataMicros() >= inbound_timeout_us) {
            end_reason_ = "nothing received from the sender in time";
            break;
        }
        // The wait shrinks to the nearest duty: with a ping due in 40 ms and a handler asking for
        // 15, the read waits 15 ms. A ping due in under 1 ms divides down to 0, which the read
        // call raises to 1.
        std::int64_t wait_ms = kMaxReadWaitMs;
        // started_us_ stays 0 until START_ACK is sent, so faults, pings and ticks wait for that,
        // and they stop once closing has begun.
        const bool running = started_us_ > 0 && !closing_deadline_us_;
        if (running) {
            ApplyFault(now);
            // The drop fault sets the reason directly; leaving here keeps a ping from following
            // it.
            if (!end_reason_.empty()) {
                break;
            }
            if (now >= next_ping_us_ && !silenced_) {
                Send(MessageType::kPing);
                last_ping_sent_us_ = now;
                next_ping_us_ = now + ping_interval_us;
            }
            wait_ms = std::min(wait_ms, (next_ping_us_ - now) / 1000);
            if (handler_) {
                wait_ms = std::min(wait_ms, handler_->OnTick(now));
            }
        }
        auto frames = channel_->Read(static_cast<std::int32_t>(std::max<std::int64_t>(wait_ms, 1)));
        // All frames of one read share this arrival time, taken after the wait so that the wait
        // itself is included.
        const std::int64_t arrival_us = MonotonicMicros();
        if (!frames) {
            end_reason_ = closing_deadline_us_
                              ? "sender closed after the receiver ended the session"
                              : "sender closed the connection";
            break;
        }
        // Frames that follow a STOP in the same batch are not handled, because the reason is
        // tested after each one.
        for (const protocol::Frame& frame : *frames) {
            Handle(frame, arrival_us);
            if (!end_reason_.empty()) {
                break;
            }
        }
    }
}

void Session::Handle(const protocol::Frame& frame, std::int64_t arrival_us) {
    const protocol::FrameHeader& header = frame.header;
    const std::uint16_t type = protocol::ToWire(header.type);
    io_->Event(JsonLine("frame")
                   .Add("type", type)
                   .Add("name", TypeName(type))
                   .Add("flags", header.flags)
                   .Add("size", header.payload_length)
                   .Add("pts", header.pts_us)
                   .Add("seq", header.sequence)
                   .Add("stream", header.stream));
    // The header is judged against the phase before this frame changes it. Broken rules are
    // recorded but do not end the session.
    for (const std::string& broken : rules_.Check(header, phase_)) {
        io_->Violation(broken);
    }
    // From here even PING and STOP go unanswered, though the frame has been logged and its header
    // checked.
    if (closing_deadline_us_) {
        return;  // the receiver ended the session; only the sender's close is awaited
    }
    const bool empty_payload_type =
        header.type == MessageType::kPing || header.type == MessageType::kPong ||
        header.type == MessageType::kStop || header.type == MessageType::kKeyframeRequest;
    if (empty_payload_type && !frame.payload.empty()) {
        io_->Violation(TypeName(type) + " carries a payload of " +
                       std::to_string(frame.payload.size()) + " bytes");
    }
    switch (header.type) {
        case MessageType::kHello:
            // A repeated HELLO has no effect beyond its log entry and the rule check; START
            // outside its phase is treated the same way.
            if (phase_ != SessionPhase::kAwaitHello) {
                return;
            }
            // The port may drop this session from another thread at the same moment. The gate
            // settles which side wins, so this has to succeed before HELLO is acted upon.
            if (!gate_.Establish()) {
                end_reason_ = kDroppedText;  // the port dropped it just before
                return;
            }
            OnHello(frame);
            return;
        case MessageType::kStart:
            if (phase_ == SessionPhase::kAwaitStart) {
                OnStart(frame);
            }
            return;
        case MessageType::kPing:
            if (!silenced_) {
                Send(MessageType::kPong);
            }
            return;
        case MessageType::kPong:
            // The time runs from the latest PING: sent at 5,000,000 and answered at 5,012,000, it
            // gives 12,000 µs. Before any PING has been sent the value is -1.
            io_->Event(JsonLine("pong").Add("rtt_us", last_ping_sent_us_ < 0
                                                          ? std::int64_t{-1}
                                                          : arrival_us - last_ping_sent_us_));
            return;
        case MessageType::kStop:
            end_reason_ = "sender sent STOP";
            // Run reads this flag to report the end as kStopped instead of kLost.
            sender_stopped_ = true;
            return;
        default:
            break;
    }
    // No handler exists before START succeeds, so mode frames that come early stop here.
    if (handler_) {
        handler_->OnFrame(frame, arrival_us);
    }
}

// Only a HELLO that cannot be parsed is refused. Odd values in a readable one are recorded as
// violations, and the exchange goes on.
void Session::OnHello(const protocol::Frame& frame) {
    protocol::HelloMessage hello;
    try {
        hello = protocol::ParseHello(frame.payload);
    } catch (const protocol::ProtocolError& error) {
        io_->Violation(std::string("malformed HELLO: ") + error.what());
        BeginClosing(MessageType::kError, "malformed HELLO");
        return;
    }
    hello_capabilities_ = hello.capabilities;
    io_->Event(JsonLine("hello")
                   .Add("capabilities", hello.capabilities)
                   .Add("profile", unsigned{hello.profile_byte})
                   .Add("device_id", hello.device_id)
                   .Add("device_name", hello.device_name));
    if (hello.profile_byte != protocol::kHelloProfileByte) {
        io_->Violation("HELLO profile byte is " + std::to_string(hello.profile_byte) +
                       ", expected 4");
    }
    // For a device named "PC", a cast connection must announce "windows7-PC" and the other kind
    // "windows-PC".
    const std::string prefix = kind_ == ChannelKind::kCast ? "windows7-" : "windows-";
    if (hello.device_id != prefix + hello.device_name) {
        io_->Violation("HELLO device id \"" + hello.device_id + "\" is not \"" + prefix +
                       "\" followed by the device name \"" + hello.device_name + "\"");
    }
    // Cast capabilities can be judged now, as the port fixes the mode. On the other port they
    // depend on the mode, so OnStart checks them.
    if (kind_ == ChannelKind::kCast && hello.capabilities != protocol::kCastCapabilities &&
        hello.capabilities != protocol::kCastCapabilitiesWithReverseInput) {
        io_->Violation("cast HELLO announces capabilities " + std::to_string(hello.capabilities));
    }
    if (kind_ == ChannelKind::kCast) {
        context_.status.Connected(hello.device_name + " (" + peer_ + ")");
    }
    Delay();
    switch (context_.options.faults.hello_reply) {
        case HelloReply::kAck:
            Send(MessageType::kHelloAck, protocol::BuildHelloAck(context_.options.capabilities));
            // START is accepted only in this phase, so the replies that stand in for HELLO_ACK do
            // not open the way to it.
            phase_ = SessionPhase::kAwaitStart;
            return;
        case HelloReply::kError:
            BeginClosing(MessageType::kError, "fault: HELLO answered with ERROR");
            return;
        case HelloReply::kStartAck:
            BeginClosing(MessageType::kStartAck, "fault: HELLO answered with START_ACK");
            return;
    }
}

void Session::OnStart(const protocol::Frame& frame) {
    protocol::SessionMode mode{};
    try {
        mode = protocol::ParseStart(frame.payload);
    } catch (const protocol::ProtocolError& error) {
        io_->Violation(std::string("malformed START: ") + error.what());
        BeginClosing(MessageType::kError, "malformed START");
        return;
    }
    io_->Event(JsonLine("start").Add("mode", ModeName(mode)));
    const bool cast_mode = mode == protocol::SessionMode::kCast;
    // The cast port takes only cast, and the other port takes only content and screen view; a
    // mismatch in either direction closes the session.
    if (cast_mode != (kind_ == ChannelKind::kCast)) {
        io_->Violation(std::string("START asks for a ") + ModeName(mode) + " session on the " +
                       listener_ + " port");
        BeginClosing(MessageType::kError, "START for the wrong port");
        return;
    }
    // For cast the expected value is the announced one itself, so the comparison below cannot
    // fail; OnHello has already checked it.
    const std::uint64_t expected_capabilities =
        mode == protocol::SessionMode::kContent      ? protocol::kContentCapabilities
        : mode == protocol::SessionMode::kScreenView ? protocol::kScreenViewCapabilities
                                                     : hello_capabilities_;
    if (hello_capabilities_ != expected_capabilities) {
        io_->Violation(std::string("HELLO of a ") + ModeName(mode) +
                       " session announces capabilities " + std::to_string(hello_capabilities_));
    }
    // This tests the receiver's own options, the same value that was sent in HELLO_ACK, and not
    // what the sender announced.
    if (mode == protocol::SessionMode::kScreenView &&
        (context_.options.capabilities & protocol::kReceiverSupportsScreenView) == 0) {
        io_->Violation("screen view started although HELLO_ACK did not offer it");
        BeginClosing(MessageType::kError, "screen view not offered");
        return;
    }
    Delay();
    // START_ACK leaves before the handler is built, so nothing a handler sends can precede it.
    Send(MessageType::kStartAck);
    started_us_ = MonotonicMicros();
    // The first PING is due one full interval after the start, not at once.
    next_ping_us_ = started_us_ + context_.options.ping_interval_ms * 1000;
    switch (mode) {
        case protocol::SessionMode::kCast:
            phase_ = SessionPhase::kCast;
            handler_ = MakeCastHandler(*io_, started_us_, hello_capabilities_);
            break;
        case protocol::SessionMode::kContent:
            phase_ = SessionPhase::kContent;
            handler_ = MakeContentHandler(*io_);
            break;
        case protocol::SessionMode::kScreenView:
            phase_ = SessionPhase::kScreenView;
            handler_ = MakeViewHandler(*io_);
            break;
    }
}

// Fires at most once per session, at the first loop pass after the delay. With a start at
// 10,000,000 µs and a delay of 2,000 ms, that is from 12,000,000 on.
void Session::ApplyFault(std::int64_t now_us) {
    const FaultPlan& faults = context_.options.faults;
    if (fault_applied_ || faults.session_fault == SessionFault::kNone ||
        now_us < started_us_ + faults.session_fault_after_ms * 1000) {
        return;
    }
    fault_applied_ = true;
    io_->Event(JsonLine("fault").Add("kind", FaultName(faults.session_fault)));
    switch (faults.session_fault) {
        case SessionFault::kStop:
            BeginClosing(MessageType::kStop, "fault: STOP");
            break;
        case SessionFault::kError:
            BeginClosing(MessageType::kError, "fault: ERROR");
            break;
        case SessionFault::kSilent:
            // Reading continues, but this flag holds back both PING and PONG. The handler is kept,
            // so it can still receive frames and ticks after its OnEnd.
            silenced_ = true;
            channel_->Silence();
            if (handler_) {
                handler_->OnEnd(SessionEnd::kLost);  // a silent receiver streams nothing either
            }
            break;
        case SessionFault::kDrop:
            // No STOP or ERROR is sent: the loop ends and Run closes the channel.
            end_reason_ = "fault: connection dropped";
            break;
        case SessionFault::kNone:
            break;
    }
}

// end_reason_ stays empty, so Loop keeps reading until the sender closes or a deadline passes. If
// Send throws, the steps after it are skipped and Run's catch ends the session.
void Session::BeginClosing(MessageType type, const std::string& reason) {
    Send(type);
    if (handler_) {
        handler_->OnEnd(SessionEnd::kStopped);
    }
    io_->Event(JsonLine("ending").Add("reason", reason));
    closing_deadline_us_ = MonotonicMicros() + kClosingWaitUs;
}

void Session::Delay() {
    const std::int64_t delay_ms = context_.options.faults.reply_delay_ms;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
    // Sleeping in 10 ms slices lets a stop request cut a long delay short. The caller still sends
    // its reply afterwards, and a delay of 0 does not sleep at all.
    while (!stop_requested_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Session::Send(MessageType type, std::span<const std::uint8_t> payload) {
    channel_->Send(type, payload);
}

}  // namespace nimbrel::receiver
