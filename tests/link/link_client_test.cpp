/*
 * Drives a LinkClient against a receiver played by the test over real loopback sockets, and checks
 * the handshake, the frames sent, the handling of incoming frames and the ways a link ends. Most
 * tests run once over plain TCP and once over TLS, chosen by the Security parameter. Connect
 * blocks until the receiver answers, so the receiver's part of the handshake runs in a std::async
 * task; afterwards the test thread usually plays both ends in turn. Handlers run on the link's
 * side, so tests collect close reasons in the locked ClosedLog or call Sync before they look at
 * what other handlers stored.
 */
#include "net/link_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake_receiver.h"
#include "net/tcp_listener.h"
#include "net/tls_errors.h"
#include "protocol/frame_header.h"
#include "protocol/protocol_error.h"
#include "protocol/receiver_state.h"
#include "protocol/reverse_input.h"
#include "protocol/session_messages.h"

namespace nimbrel {
namespace {

using protocol::Frame;
using protocol::MessageType;
using test::FakeReceiver;
using test::Security;

// Every test has its own loopback address, so that tests run in parallel on the
// standard ports.
std::string Address(int last_octet) {
    return "127.0.4." + std::to_string(last_octet);
}

// Collects the reasons reported through on_closed.
class ClosedLog {
  public:
    // The handler keeps a pointer to this log, so the log has to outlive the link. The tests
    // declare the log before the LinkClient, which destroys them in the right order.
    std::function<void(const std::string&)> Handler() {
        return [this](const std::string& reason) {
            std::lock_guard lock(mutex_);
            reasons_.push_back(reason);
            changed_.notify_all();
        };
    }
    // The first reason, once one arrives (empty when none comes in 5 s).
    std::string WaitFirst() {
        std::unique_lock lock(mutex_);
        // The predicate covers a reason that arrived before the wait began, as well as wake-ups
        // without a reason.
        changed_.wait_for(lock, std::chrono::seconds(5), [this] { return !reasons_.empty(); });
        return reasons_.empty() ? std::string() : reasons_.front();
    }
    // Returns a copy made under the lock, so the caller can compare it while a handler may still
    // add to the log.
    std::vector<std::string> Reasons() {
        std::lock_guard lock(mutex_);
        return reasons_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> reasons_;
};

LinkClientConfig ConfigFor(const std::string& address, Security security) {
    LinkClientConfig config;
    // The port has to match the port that FakeReceiver picks for the same Security value, or the
    // link connects to nothing.
    config.target = LinkTarget(address, security == Security::kTls ? 48211 : 48210);
    config.device_id = "windows7-testpc";
    config.device_name = "testpc";
    config.tls = security == Security::kTls;
    if (config.tls) {
        // The constructor of LinkClient refuses a TLS configuration without a pin. All TLS
        // receivers share one certificate, so this value fits each of them.
        config.pinned_fingerprint = FakeReceiver::Fingerprint();
    }
    // Short limits for a local connection. Tests about a time-out overwrite the ones they need
    // before they build the link.
    config.timeouts.connect_ms = 2000;
    config.timeouts.handshake_receive_ms = 2000;
    config.timeouts.receive_poll_ms = 50;
    return config;
}

// Connects the link while the receiver accepts and answers; returns the HELLO.
Frame ConnectWithHandshake(FakeReceiver& receiver, LinkClient& link) {
    // Connect returns only after HELLO_ACK and START_ACK, so the answers have to come from another
    // thread. If Connect throws, the future's destructor still waits for this task, which gives up
    // by itself after the receiver's 5 s limits.
    auto peer = std::async(std::launch::async, [&receiver] {
        receiver.Accept();
        return receiver.AnswerHandshake();
    });
    link.Connect();
    return peer.get();
}

// Returns once the link has handled everything the receiver sent before.
void Sync(FakeReceiver& receiver) {
    // Frames on one connection are handled in order, so the PONG shows that everything sent before
    // the PING is done. Frames read on the way to the PONG are thrown away; a test must not queue
    // media it still wants to read before calling this.
    receiver.Send(MessageType::kPing);
    while (receiver.ReadFrame().header.type != MessageType::kPong) {
    }
}

MediaPacket Packet(MediaKind kind, std::int64_t pts, bool key_frame, std::size_t bytes) {
    MediaPacket packet;
    packet.kind = kind;
    packet.pts = pts;
    packet.key_frame = key_frame;
    // The content is the low byte of pts repeated, for example 300 - 256 = 44 for pts 300.
    packet.data.assign(bytes, static_cast<std::uint8_t>(pts));
    return packet;
}

class LinkClientTest : public testing::TestWithParam<Security> {};

const auto kBothTransports = testing::Values(Security::kPlain, Security::kTls);

// "Plain" or "Tls" followed by the case's name.
const auto TransportAndCaseName = [](const auto& info) {
    // gtest accepts only letters, digits and underscores in these names and needs them to be
    // unique, so the name fields of the case tables must keep to that.
    return std::string(std::get<0>(info.param) == Security::kTls ? "Tls" : "Plain") +
           std::get<1>(info.param).name;
};

TEST(LinkClientConstruction, RefusesBadTargets) {
    struct Case {
        const char* host;
        std::uint16_t port;
        bool tls;
        const char* text;
    };
    const Case cases[] = {
        {"", 48210, false, "LinkClient target is invalid"},
        {"127.0.4.1", 0, false, "LinkClient target is invalid"},
        {"127.0.4.1", 48211, true, "TLS link requires a pinned fingerprint"},
    };
    for (const Case& c : cases) {
        LinkClientConfig config;
        // The fields are set one by one because the LinkTarget constructor itself throws for an
        // empty host or port 0, and then the check in LinkClient would not be reached.
        config.target.host = c.host;
        config.target.port = c.port;
        config.tls = c.tls;
        try {
            LinkClient link(config);
            // Reached only when the constructor did not throw, which has to fail the test since no
            // EXPECT below would run.
            ADD_FAILURE() << "accepted " << c.host << ":" << c.port;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.text);
        }
    }
}

TEST(LinkTarget, ManualTargetNeedsHostAndPort) {
    EXPECT_THROW(LinkTarget("", 48210), std::invalid_argument);
    EXPECT_THROW(LinkTarget("10.0.0.1", 0), std::invalid_argument);
    const LinkTarget target("10.0.0.1", 48210);
    EXPECT_EQ(target.name, "Manual receiver");
    EXPECT_EQ(target.TlsPortOrDefault(), 48211);
}

struct HandshakeFailure {
    const char* name;
    int address;  // last octet of the receiver's address
    // What the receiver does after accepting.
    std::function<void(FakeReceiver&)> script;
    const char* error;
};

// Each script runs after Accept and starts by reading HELLO. The second row answers HELLO
// correctly and gets START wrong, so both steps of the handshake are covered. In the last row the
// script ends but the receiver object stays alive with its connection open, so Connect must end by
// its time-out and not by a close.
const HandshakeFailure kHandshakeFailures[] = {
    {"HelloAnsweredWithStartAck", 50,
     [](FakeReceiver& rx) {
         rx.ReadFrame();
         rx.Send(MessageType::kStartAck);
     },
     "unexpected handshake response"},
    {"StartAnsweredWithHelloAck", 51,
     [](FakeReceiver& rx) {
         rx.ReadFrame();
         rx.Send(MessageType::kHelloAck, protocol::BuildHelloAck(0));
         rx.ReadFrame();
         rx.Send(MessageType::kHelloAck, protocol::BuildHelloAck(0));
     },
     "unexpected handshake response"},
    {"ReceiverClosesDuringHandshake", 52,
     [](FakeReceiver& rx) {
         rx.ReadFrame();
         rx.Close();
     },
     "receiver closed connection"},
    {"ReceiverNeverAnswers", 53, [](FakeReceiver& rx) { rx.ReadFrame(); },
     "handshake response timed out"},
};

class LinkHandshakeFailure : public testing::TestWithParam<std::tuple<Security, HandshakeFailure>> {
};

TEST_P(LinkHandshakeFailure, ConnectThrowsAndReportsOnce) {
    const auto& [security, failure] = GetParam();
    FakeReceiver receiver(Address(failure.address), security);
    ClosedLog closed;
    LinkClientConfig config = ConfigFor(Address(failure.address), security);
    // Keeps the row in which the receiver never answers short; the other rows fail before this
    // limit matters.
    config.timeouts.handshake_receive_ms = 300;
    config.on_closed = closed.Handler();
    LinkClient link(config);
    auto peer = std::async(std::launch::async, [&] {
        receiver.Accept();
        failure.script(receiver);
    });
    try {
        link.Connect();
        ADD_FAILURE() << "Connect succeeded";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), failure.error);
    }
    // Waits for the script and rethrows its failure, so that the checks below look at a finished
    // exchange.
    peer.get();
    EXPECT_FALSE(link.IsConnected());
    // The exception carries the exact cause, while on_closed gets one general reason. Comparing
    // the whole list also catches a second report.
    EXPECT_EQ(closed.Reasons(), std::vector<std::string>{"connection or handshake failed"});
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkHandshakeFailure,
                         testing::Combine(kBothTransports, testing::ValuesIn(kHandshakeFailures)),
                         TransportAndCaseName);

TEST(LinkClientTls, WrongCertificateFailsTheConnect) {
    FakeReceiver receiver(Address(11), Security::kTls);
    LinkClientConfig config = ConfigFor(Address(11), Security::kTls);
    // A pin that differs from the receiver's fingerprint: the TCP connection is made, and the
    // certificate check has to stop the connect.
    config.pinned_fingerprint = std::string(43, 'A');
    LinkClient link(config);
    auto peer = std::async(std::launch::async, [&] {
        try {
            receiver.Accept();
        } catch (const std::exception&) {
            // The sender hangs up during the handshake.
        }
    });
    EXPECT_THROW(link.Connect(), FingerprintMismatchError);
    peer.get();
}

TEST_P(LinkClientTest, HelloAnnouncesTheCapabilitiesOfTheHandlers) {
    struct Case {
        bool reverse_input;
        std::uint64_t capabilities;
    };
    // Merely setting on_reverse_input changes what HELLO announces: 0xD200F - 0x1200F = 0xC0000,
    // which is bits 18 and 19. The handler in the second round does nothing, so its presence alone
    // counts.
    for (const Case c : {Case{false, 0x1200F}, Case{true, 0xD200F}}) {
        // The rounds use the addresses ending in 20 and 21, so the second does not have to bind
        // the address and port that the first has just released.
        FakeReceiver receiver(Address(20 + (c.reverse_input ? 1 : 0)), GetParam());
        LinkClientConfig config = ConfigFor(Address(20 + (c.reverse_input ? 1 : 0)), GetParam());
        if (c.reverse_input) {
            config.on_reverse_input = [](const protocol::ReverseInputEvent&) {};
        }
        LinkClient link(config);
        const protocol::HelloMessage hello =
            protocol::ParseHello(ConnectWithHandshake(receiver, link).payload);
        EXPECT_EQ(hello.capabilities, c.capabilities);
        EXPECT_EQ(hello.device_id, "windows7-testpc");
        EXPECT_EQ(hello.device_name, "testpc");
    }
}

TEST_P(LinkClientTest, MediaGoesOutWithFlagsStreamAndRisingSequence) {
    FakeReceiver receiver(Address(30), GetParam());
    LinkClient link(ConfigFor(Address(30), GetParam()));
    const Frame hello = ConnectWithHandshake(receiver, link);
    EXPECT_EQ(hello.header.sequence, 0);

    VideoConfig video_config;
    video_config.width = 1920;
    video_config.height = 1080;
    video_config.sps = {0, 0, 0, 1, 0x67};
    video_config.pps = {0, 0, 0, 1, 0x68};
    AudioConfig audio_config;
    audio_config.config = {0x11, 0x90};
    ASSERT_TRUE(link.OnVideoConfig(video_config));
    ASSERT_TRUE(link.OnAudioConfig(audio_config));
    ASSERT_TRUE(link.OnPacket(Packet(MediaKind::kVideo, 100, true, 50000)));
    ASSERT_TRUE(link.OnPacket(Packet(MediaKind::kVideo, 200, false, 10)));
    ASSERT_TRUE(link.OnPacket(Packet(MediaKind::kAudio, 300, false, 20)));

    struct Expected {
        MessageType type;
        std::uint32_t flags;
        std::int64_t pts_us;
        std::size_t payload_bytes;
    };
    // In the order of the calls above. Flags are 2 for both configurations, 1 for a key frame and
    // 0 for other frames; frame payloads keep the size of the packet, and a configuration has pts
    // 0.
    const Expected expected[] = {
        {MessageType::kVideoConfig, 2, 0, 26},     {MessageType::kAudioConfig, 2, 0, 14},
        {MessageType::kVideoFrame, 1, 100, 50000}, {MessageType::kVideoFrame, 0, 200, 10},
        {MessageType::kAudioFrame, 0, 300, 20},
    };
    std::int32_t last_sequence = 1;  // START
    for (const Expected& e : expected) {
        const Frame frame = receiver.ReadMediaFrame();
        EXPECT_EQ(frame.header.type, e.type);
        EXPECT_EQ(frame.header.flags, e.flags);
        EXPECT_EQ(frame.header.pts_us, e.pts_us);
        EXPECT_EQ(frame.payload.size(), e.payload_bytes);
        // All frames of a session carry the stream number that HELLO introduced.
        EXPECT_EQ(frame.header.stream, hello.header.stream);
        // Only a rise is checked, not a step of exactly one, because ReadMediaFrame may have
        // skipped a PING between two media frames.
        EXPECT_GT(frame.header.sequence, last_sequence);
        last_sequence = frame.header.sequence;
    }
}

TEST_P(LinkClientTest, SendsPingsAndRefusesOversizedPackets) {
    FakeReceiver receiver(Address(31), GetParam());
    LinkClientConfig config = ConfigFor(Address(31), GetParam());
    config.timeouts.heartbeat_interval_ms = 50;
    LinkClient link(config);
    EXPECT_FALSE(link.OnPacket(Packet(MediaKind::kVideo, 1, true, 10)));  // not connected yet
    ConnectWithHandshake(receiver, link);
    // One byte more than 4 MiB (4 * 1024 * 1024 = 4194304) for video and, below, one more than 256
    // KiB (262144) for audio.
    EXPECT_FALSE(link.OnPacket(Packet(MediaKind::kVideo, 1, true, 4194305)));
    EXPECT_FALSE(link.OnPacket(Packet(MediaKind::kAudio, 1, false, 262145)));
    // The first frame after the handshake is the PING due after 50 ms, which also shows that
    // nothing of the refused packets was sent.
    EXPECT_EQ(receiver.ReadFrame().header.type, MessageType::kPing);
}

TEST_P(LinkClientTest, PongOvertakesQueuedNonKeyFrames) {
    FakeReceiver receiver(Address(32), GetParam());
    LinkClient link(ConfigFor(Address(32), GetParam()));
    ConnectWithHandshake(receiver, link);
    // Far more than the socket buffers and the queue hold while the receiver
    // does not read: the newest frames wait in the queue.
    constexpr int kFrames = 400;
    for (int i = 0; i < kFrames; ++i) {
        // The result is ignored on purpose: 400 frames of 100 KiB are about 39 MiB, and the link
        // may drop some of them.
        link.OnPacket(Packet(MediaKind::kVideo, i, false, 100 * 1024));
    }
    receiver.Send(MessageType::kPing);
    // The link's receiving thread must have taken the PING before the backlog drains,
    // which on loopback takes a few milliseconds; give it time on a busy machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    bool pong_seen = false;
    std::int64_t last_pts = -1;
    // Runs until the newest frame, pts 399, has arrived. Dropped frames leave gaps, so the loop
    // asks only for rising pts values. The PONG must turn up before that last frame; one that
    // waited its turn at the end of the queue would come after it and leave pong_seen false.
    while (last_pts != kFrames - 1) {
        const Frame frame = receiver.ReadFrame();
        if (frame.header.type == MessageType::kPong) {
            pong_seen = true;
        } else if (frame.header.type == MessageType::kVideoFrame) {
            EXPECT_GT(frame.header.pts_us, last_pts);
            last_pts = frame.header.pts_us;
        }
    }
    EXPECT_TRUE(pong_seen) << "PONG came after the newest queued frame";
}

TEST_P(LinkClientTest, ReceiverStateTurnsAudioOffAndOn) {
    FakeReceiver receiver(Address(33), GetParam());
    LinkClientConfig config = ConfigFor(Address(33), GetParam());
    std::vector<ReceiverState> states;
    config.on_receiver_state = [&states](const ReceiverState& state) { states.push_back(state); };
    LinkClient link(config);
    ConnectWithHandshake(receiver, link);

    // The second byte switches audio, here 0 for off. The last four bytes are two 16-bit numbers,
    // high byte first: 0, 7 gives 7 and 0, 8 gives 8, as checked at the end.
    receiver.Send(MessageType::kReceiverState, std::vector<std::uint8_t>{9, 0x00, 0, 7, 0, 8});
    Sync(receiver);
    // OnPacket returns true although the audio is not sent: unwanted audio is no error for the
    // caller. That it was left out shows in the next media frame being the video with pts 2.
    EXPECT_TRUE(link.OnPacket(Packet(MediaKind::kAudio, 1, false, 10)));
    EXPECT_TRUE(link.OnPacket(Packet(MediaKind::kVideo, 2, false, 10)));
    EXPECT_EQ(receiver.ReadMediaFrame().header.pts_us, 2);

    receiver.Send(MessageType::kReceiverState, std::vector<std::uint8_t>{9, 0x01, 0, 0});
    Sync(receiver);  // too short: changes nothing
    // The four-byte message had its audio byte set to 1. Had it been applied, the audio with pts 3
    // would arrive before the video with pts 4.
    EXPECT_TRUE(link.OnPacket(Packet(MediaKind::kAudio, 3, false, 10)));
    EXPECT_TRUE(link.OnPacket(Packet(MediaKind::kVideo, 4, false, 10)));
    EXPECT_EQ(receiver.ReadMediaFrame().header.pts_us, 4);

    // The same audio byte in a message of full length, which does switch audio on again.
    receiver.Send(MessageType::kReceiverState, std::vector<std::uint8_t>{9, 0x01, 0, 0, 0, 0});
    Sync(receiver);
    EXPECT_TRUE(link.OnPacket(Packet(MediaKind::kAudio, 5, false, 10)));
    EXPECT_EQ(receiver.ReadMediaFrame().header.type, MessageType::kAudioFrame);

    // Three messages were sent, but the short one must not reach the handler either.
    ASSERT_EQ(states.size(), 2u);
    EXPECT_FALSE(states[0].wants_audio);
    EXPECT_EQ(states[0].first_value, 7);
    EXPECT_EQ(states[0].second_value, 8);
    EXPECT_TRUE(states[1].wants_audio);
}

TEST_P(LinkClientTest, ReceiverRequestsReachTheHandlers) {
    FakeReceiver receiver(Address(34), GetParam());
    LinkClientConfig config = ConfigFor(Address(34), GetParam());
    std::atomic<int> key_frame_requests{0};
    std::vector<protocol::ReverseInputEvent> events;
    // The count goes up before the throw, so both requests are counted. The second one is sent
    // after the first handler call has thrown, and its arrival proves that the link kept reading.
    config.on_keyframe_request = [&] {
        ++key_frame_requests;
        throw std::runtime_error("a failing handler does not end the link");
    };
    config.on_reverse_input = [&](const protocol::ReverseInputEvent& e) { events.push_back(e); };
    LinkClient link(config);
    ConnectWithHandshake(receiver, link);

    receiver.Send(MessageType::kKeyframeRequest);
    // The last two bytes, 0xFF 0xFE, are -2 as a signed 16-bit number, and wheel_delta() gives -2
    // * 120 = -240. The next message lacks its last byte and must be dropped without ending the
    // link, so only one event is expected.
    receiver.Send(MessageType::kReverseInput,
                  std::vector<std::uint8_t>{6, 0, 1, 2, 3, 4, 0xFF, 0xFE});
    receiver.Send(MessageType::kReverseInput, std::vector<std::uint8_t>{6, 0, 1, 2, 3, 4, 0xFF});
    receiver.Send(MessageType::kKeyframeRequest);
    Sync(receiver);
    EXPECT_EQ(key_frame_requests.load(), 2);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].wheel_delta(), -240);
    EXPECT_TRUE(link.IsConnected());
}

struct RemoteEnd {
    const char* name;
    int address;  // last octet of the receiver's address
    std::function<void(FakeReceiver&)> act;
    const char* reason;
};

// In the first two rows the receiver sends a frame and leaves the connection open, so the link
// itself has to close it. "Silence" does nothing at all; its reason is a fixed text that stays the
// same although the test sets the limit to 300 ms.
const RemoteEnd kRemoteEnds[] = {
    {"Stop", 60, [](FakeReceiver& rx) { rx.Send(MessageType::kStop); }, "receiver sent STOP"},
    {"Error", 61, [](FakeReceiver& rx) { rx.Send(MessageType::kError); }, "receiver sent ERROR"},
    {"Close", 62, [](FakeReceiver& rx) { rx.Close(); }, "receiver closed connection"},
    {"Silence", 63, [](FakeReceiver&) {}, "10 second inbound timeout"},
};

class LinkRemoteEnd : public testing::TestWithParam<std::tuple<Security, RemoteEnd>> {};

TEST_P(LinkRemoteEnd, IsReportedExactlyOnce) {
    const auto& [security, end] = GetParam();
    FakeReceiver receiver(Address(end.address), security);
    ClosedLog closed;
    LinkClientConfig config = ConfigFor(Address(end.address), security);
    // Applies to every row, so the first three must report their own reason before 300 ms without
    // input have passed.
    config.timeouts.inbound_silence_ms = 300;
    config.on_closed = closed.Handler();
    LinkClient link(config);
    ConnectWithHandshake(receiver, link);

    end.act(receiver);
    // Waits for the first report before checking the rest, because the end is noticed by the link
    // and not by a call of this test.
    EXPECT_EQ(closed.WaitFirst(), end.reason);
    EXPECT_TRUE(receiver.WaitForClose());
    EXPECT_FALSE(link.IsConnected());
    EXPECT_FALSE(link.OnPacket(Packet(MediaKind::kVideo, 1, true, 10)));
    // Disconnecting a link that has already ended must not add a second reason, which the
    // comparison of the whole list below would show.
    link.Disconnect();
    EXPECT_EQ(closed.Reasons(), std::vector<std::string>{end.reason});
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkRemoteEnd,
                         testing::Combine(kBothTransports, testing::ValuesIn(kRemoteEnds)),
                         TransportAndCaseName);

TEST_P(LinkClientTest, MalformedInboundFrameEndsTheLink) {
    FakeReceiver receiver(Address(41), GetParam());
    ClosedLog closed;
    LinkClientConfig config = ConfigFor(Address(41), GetParam());
    config.on_closed = closed.Handler();
    LinkClient link(config);
    ConnectWithHandshake(receiver, link);
    // Bytes that do not begin like a frame. The parser's error text is passed on as the reason for
    // the close.
    receiver.SendRaw(std::vector<std::uint8_t>(32, 'x'));
    EXPECT_EQ(closed.WaitFirst(), "bad frame magic");
}

TEST_P(LinkClientTest, PingsFromTheReceiverKeepTheLinkAlive) {
    FakeReceiver receiver(Address(42), GetParam());
    ClosedLog closed;
    LinkClientConfig config = ConfigFor(Address(42), GetParam());
    config.timeouts.inbound_silence_ms = 300;
    config.on_closed = closed.Handler();
    LinkClient link(config);
    ConnectWithHandshake(receiver, link);
    // Eight rounds of 100 ms take 800 ms, well over the limit of 300 ms. The link survives only if
    // each PING restarts the count, and the pause leaves about 200 ms to spare on a slow machine.
    for (int i = 0; i < 8; ++i) {
        receiver.Send(MessageType::kPing);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(link.IsConnected());
    EXPECT_TRUE(closed.Reasons().empty());
}

TEST_P(LinkClientTest, DisconnectSendsStopAndReportsNothing) {
    FakeReceiver receiver(Address(43), GetParam());
    ClosedLog closed;
    LinkClientConfig config = ConfigFor(Address(43), GetParam());
    config.on_closed = closed.Handler();
    LinkClient link(config);
    ConnectWithHandshake(receiver, link);
    link.Disconnect();
    // STOP has to be the first frame apart from PING and PONG, and it must go out before the
    // connection closes.
    EXPECT_EQ(receiver.ReadMediaFrame().header.type, MessageType::kStop);
    EXPECT_TRUE(receiver.WaitForClose());
    // A repeated Disconnect has nothing left to end and must stay silent too.
    link.Disconnect();
    EXPECT_TRUE(closed.Reasons().empty());
}

// A receiver answers STOP by closing at once; the link's receiving thread then sees the
// end while Disconnect is still on its way, and must not report it.
TEST_P(LinkClientTest, DisconnectReportsNothingWhenTheReceiverClosesOnStop) {
    FakeReceiver receiver(Address(46), GetParam());
    ClosedLog closed;
    LinkClientConfig config = ConfigFor(Address(46), GetParam());
    config.on_closed = closed.Handler();
    LinkClient link(config);
    // Whether the close overtakes Disconnect depends on timing, so one round proves little. The
    // same link connects again each time, which also requires every Disconnect to leave it ready
    // for a new Connect.
    for (int round = 0; round < 40; ++round) {
        ConnectWithHandshake(receiver, link);
        auto closer = std::async(std::launch::async, [&receiver] {
            while (receiver.ReadMediaFrame().header.type != MessageType::kStop) {
            }
            receiver.Close();
        });
        link.Disconnect();
        // The closer has to finish before the next round, since the next Accept replaces the
        // connection it works on.
        closer.get();
    }
    EXPECT_TRUE(closed.Reasons().empty());
}

TEST_P(LinkClientTest, DisconnectFromTheClosedHandlerDoesNotDeadlock) {
    FakeReceiver receiver(Address(44), GetParam());
    std::promise<void> handled;
    // Declared before the configuration so that the handler can refer to it. It is still null when
    // the handler is created and is set before Connect, the earliest point at which the handler
    // can run.
    std::unique_ptr<LinkClient> link;
    LinkClientConfig config = ConfigFor(Address(44), GetParam());
    config.on_closed = [&](const std::string&) {
        // Called from inside the link's own report, so Disconnect must not wait for the thread it
        // is running on.
        link->Disconnect();
        handled.set_value();
    };
    link = std::make_unique<LinkClient>(config);
    ConnectWithHandshake(receiver, *link);
    receiver.Send(MessageType::kStop);
    // The limited wait turns a deadlock into a failed assertion.
    ASSERT_EQ(handled.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // Destroying the link right after its own handler disconnected it has to finish as well. The
    // promise and the configuration are still alive at this point.
    link.reset();
}

TEST_P(LinkClientTest, EveryConnectStartsAtSequenceZeroWithTheSameStream) {
    FakeReceiver receiver(Address(45), GetParam());
    LinkClient link(ConfigFor(Address(45), GetParam()));
    const Frame first = ConnectWithHandshake(receiver, link);
    // A connected link refuses a second Connect instead of replacing its connection, and the frame
    // read next shows that the first session goes on.
    EXPECT_THROW(link.Connect(), std::logic_error);
    link.OnPacket(Packet(MediaKind::kVideo, 1, true, 10));
    // HELLO has 0 and START has 1, so the first frame gets 2. The refused Connect used up no
    // number.
    EXPECT_EQ(receiver.ReadMediaFrame().header.sequence, 2);
    link.Disconnect();
    const Frame second = ConnectWithHandshake(receiver, link);
    EXPECT_EQ(first.header.sequence, 0);
    EXPECT_EQ(second.header.sequence, 0);
    EXPECT_EQ(first.header.stream, second.header.stream);
    EXPECT_GE(first.header.stream, 0);

    // After an end the receiver chose, a new Connect needs no Disconnect first.
    receiver.Send(MessageType::kStop);
    EXPECT_TRUE(receiver.WaitForClose());
    // The receiver can see the close before the link reports itself as disconnected. Connecting in
    // that gap would throw std::logic_error, as checked above.
    while (link.IsConnected()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(ConnectWithHandshake(receiver, link).header.sequence, 0);

    // The stream number belongs to the LinkClient object: it stays the same over reconnects, while
    // a second object gets a different one.
    LinkClient other(ConfigFor(Address(45), GetParam()));
    const Frame third = ConnectWithHandshake(receiver, other);
    EXPECT_NE(third.header.stream, first.header.stream);
}

// Queues key frames until the sending thread stops draining the queue: the
// receiver reads nothing, so once the socket buffers are full a write is stuck.
void FillUntilAWriteIsStuck(LinkClient& link) {
    // One refusal may only mean that the queue is full for a moment. Ten in a row, 20 ms apart,
    // mean that no room appeared for about 200 ms; a packet that is accepted sets the count back
    // to 0. OnPacket also refuses once the link has ended, so the loop stops then too, and the
    // limit on pts ends it in any case.
    int refused_in_a_row = 0;
    for (std::int64_t pts = 1; refused_in_a_row < 10 && pts < 10'000; ++pts) {
        const bool queued = link.OnPacket(Packet(MediaKind::kVideo, pts, true, 1 << 20));
        refused_in_a_row = queued ? 0 : refused_in_a_row + 1;
        if (!queued) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

// A receiver that keeps the connection and keeps sending, but stopped reading.
TEST_P(LinkClientTest, AWriteThatCannotGoOutEndsTheLinkAsLost) {
    FakeReceiver receiver(Address(47), GetParam());
    ClosedLog closed;
    LinkClientConfig config = ConfigFor(Address(47), GetParam());
    // The PINGs below come every 100 ms, so this limit is not reached by silence. The end has to
    // come from the write that makes no progress.
    config.timeouts.inbound_silence_ms = 1000;
    config.on_closed = closed.Handler();
    LinkClient link(config);
    ConnectWithHandshake(receiver, link);
    std::atomic<bool> pinging{true};
    auto pinger = std::async(std::launch::async, [&] {
        try {
            // Checks the link as well as the flag, so the task stops by itself once the link has
            // ended.
            while (pinging.load() && link.IsConnected()) {
                receiver.Send(MessageType::kPing);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        } catch (const std::exception&) {
            // the link closed under the last PING
        }
    });
    FillUntilAWriteIsStuck(link);
    // The reason must name the failed send; "10 second inbound timeout" here would mean that the
    // PINGs were not counted.
    EXPECT_EQ(closed.WaitFirst(), "TCP send failed, error=110");
    // Has to come before pinger.get(), which otherwise waits for as long as the link stays
    // connected.
    pinging.store(false);
    pinger.get();
    receiver.Close();  // lets a write that is still stuck go, so that the test can end
}

TEST_P(LinkClientTest, DisconnectDoesNotWaitBehindAStuckWrite) {
    FakeReceiver receiver(Address(48), GetParam());
    ClosedLog closed;
    LinkClientConfig config = ConfigFor(Address(48), GetParam());
    config.timeouts.inbound_silence_ms = 600'000;  // only Disconnect can end it
    config.on_closed = closed.Handler();
    LinkClient link(config);
    ConnectWithHandshake(receiver, link);
    FillUntilAWriteIsStuck(link);
    // Runs in its own thread so that the test can limit the wait to 20 s. Should it hang, the
    // future could not be destroyed either, which is why the receiver is closed before
    // disconnect.get().
    auto disconnect = std::async(std::launch::async, [&] { link.Disconnect(); });
    const bool returned =
        disconnect.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "Disconnect waits behind the stuck write";
    receiver.Close();  // lets a stuck Disconnect go, so that the test can end
    disconnect.get();
    EXPECT_FALSE(link.IsConnected());
    // An end asked for by the caller is not reported, even when a write had to be broken off for
    // it.
    EXPECT_TRUE(closed.Reasons().empty());
}

// HELLO_ACK and START_ACK a byte at a time, each byte well within the
// handshake time-out: the whole handshake must still end by its deadline.
TEST_P(LinkClientTest, ATrickledHandshakeEndsByItsDeadline) {
    FakeReceiver receiver(Address(49), GetParam());
    LinkClientConfig config = ConfigFor(Address(49), GetParam());
    config.timeouts.connect_ms = 500;
    // Bytes come every 200 ms, so a limit that started again with each read would not expire
    // during the trickle. Only a deadline for the whole handshake ends it.
    config.timeouts.handshake_receive_ms = 1000;
    LinkClient link(config);
    std::atomic<bool> trickling{true};
    auto trickler = std::async(std::launch::async, [&] {
        receiver.Accept();
        receiver.ReadFrame();  // HELLO
        std::vector<std::uint8_t> answers;
        // Both answers are joined into one run of bytes. START is not read in between, since the
        // link is not expected to get far enough to matter.
        for (const MessageType type : {MessageType::kHelloAck, MessageType::kStartAck}) {
            const auto payload = type == MessageType::kHelloAck ? protocol::BuildHelloAck(0)
                                                                : std::vector<std::uint8_t>{};
            // SendRaw adds no header, so the header that Send would build is filled in here.
            // START_ACK has an empty payload and a length of 0.
            const protocol::FrameHeader header{type, 0, 0,
                                               0,    0, static_cast<std::uint32_t>(payload.size())};
            const auto frame = protocol::EncodeFrame(header, payload);
            answers.insert(answers.end(), frame.begin(), frame.end());
        }
        try {
            for (std::size_t i = 0; i < answers.size() && trickling.load(); ++i) {
                receiver.SendRaw(std::span(answers).subspan(i, 1));
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        } catch (const std::exception&) {
            // the sender gave up and closed
        }
    });
    try {
        link.Connect();
        ADD_FAILURE() << "a trickled handshake connected instead of ending by its deadline";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "handshake response timed out");
    }
    // Ends the trickle early; otherwise the task would go on through the remaining bytes until a
    // send fails.
    trickling.store(false);
    trickler.get();
}

// The receiver accepts and then says nothing: Connect waits in the TLS
// handshake or for HELLO_ACK, and Disconnect from another thread ends it.
TEST_P(LinkClientTest, DisconnectEndsAConnectUnderWay) {
    const bool tls = GetParam() == Security::kTls;
    // A bare listener, because FakeReceiver::Accept would carry out the TLS handshake. Here the
    // TCP connection is made and nothing answers on it.
    TcpListener listener(Address(50), tls ? 48211 : 48210);
    ClosedLog closed;
    LinkClientConfig config = ConfigFor(Address(50), GetParam());
    // Both limits are far above the 20 s waits below, so a Connect that returns in time was ended
    // by Disconnect and not by its own time-out.
    config.timeouts.connect_ms = 60'000;
    config.timeouts.handshake_receive_ms = 60'000;
    config.on_closed = closed.Handler();
    LinkClient link(config);
    auto connect = std::async(std::launch::async, [&] { link.Connect(); });
    // Once this returns, the TCP connection exists and Connect is under way, so Disconnect cannot
    // come too early.
    UniqueFd accepted = listener.Accept(5000);
    ASSERT_TRUE(accepted.IsValid());
    auto disconnect = std::async(std::launch::async, [&] { link.Disconnect(); });
    const bool ended = disconnect.wait_for(std::chrono::seconds(20)) == std::future_status::ready &&
                       connect.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "Disconnect waits for the handshake";
    accepted = UniqueFd();  // lets a waiting Connect go, so that the test can end
    disconnect.get();
    // The broken-off Connect has to throw to its caller. Unlike a failed handshake it is not
    // reported through on_closed, because the caller ended it.
    EXPECT_THROW(connect.get(), std::exception);
    EXPECT_FALSE(link.IsConnected());
    EXPECT_TRUE(closed.Reasons().empty());
}

INSTANTIATE_TEST_SUITE_P(Transports, LinkClientTest,
                         testing::Values(Security::kPlain, Security::kTls), [](const auto& info) {
                             // Gives the runs the endings Plain and Tls in place of gtest's
                             // default numbers 0 and 1.
                             return info.param == Security::kTls ? "Tls" : "Plain";
                         });

}  // namespace
}  // namespace nimbrel
