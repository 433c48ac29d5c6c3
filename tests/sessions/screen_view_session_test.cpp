/*
 * Runs a ScreenViewSession against a scripted receiver and checks both what it sends and what it
 * reports. A ControlServer handler plays the receiver, reading with Next and answering with Send,
 * while the test drives the session from the other end of server.Connect(). What the peer saw
 * comes back through a promise, and what the session reported gathers in Reports under its mutex.
 * AcceptView takes a script past the handshake, after which the session asks for a key frame, so
 * the expected lists include that request.
 */
#include "net/screen_view_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control_peer/control_server.h"
#include "protocol/session_messages.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;
using protocol::MessageType;
using test::ControlServer;
using test::ScriptedPeer;

// A receiver counts as view-capable when its HELLO_ACK carries this bit. The 0x90 of the
// content-only case lacks it, since 0x90 & 0x800 is 0.
constexpr std::uint64_t kViewCapable = 0x800;

ScreenViewOptions FastOptions(std::int32_t handshake_timeout_ms = 2000) {
    return {"linux-pc", "Office PC", handshake_timeout_ms, 3000};
}

// What the session reported through its callbacks.
struct Reports {
    // Callbacks may come from the session's own threads, so each of them takes this lock, and a
    // test takes it too before it reads the vectors.
    std::mutex mutex;
    std::vector<std::string> closed;
    std::vector<protocol::ScreenViewConfig> configs;
    std::vector<std::pair<std::size_t, bool>> frames;  // size, key frame
    // Lets a test wait for the first end report without polling. A promise can be set only once,
    // and a second set_value would throw std::future_error inside the callback.
    std::promise<void> closed_once;

    // The lambdas capture this, so a Reports object has to outlive the session that holds them.
    // The tests declare it before the session, which makes it be destroyed after it.
    ScreenViewCallbacks Callbacks() {
        return {[this](const protocol::ScreenViewConfig& config) {
                    std::lock_guard lock(mutex);
                    configs.push_back(config);
                },
                [this](const std::uint8_t*, std::size_t size, std::int64_t, bool key) {
                    std::lock_guard lock(mutex);
                    frames.emplace_back(size, key);
                },
                [this](const std::string& reason) {
                    std::lock_guard lock(mutex);
                    closed.push_back(reason);
                    if (closed.size() == 1) {
                        closed_once.set_value();
                    }
                }};
    }
};

// Answers HELLO and START the way a view-capable receiver does.
void AcceptView(ScriptedPeer& peer) {
    // A failed ASSERT returns from this helper only; the calling script goes on with its next
    // step.
    ASSERT_TRUE(peer.Next(5s));
    peer.Send(MessageType::kHelloAck, protocol::BuildHelloAck(kViewCapable));
    auto start = peer.Next(5s);
    ASSERT_TRUE(start);
    ASSERT_EQ(protocol::ParseStart(start->payload), protocol::SessionMode::kScreenView);
    peer.Send(MessageType::kStartAck);
}

std::vector<std::uint8_t> VideoConfigPayload() {
    const std::vector<std::uint8_t> sps = {0, 0, 0, 1, 0x67, 0x42};
    const std::vector<std::uint8_t> pps = {0, 0, 0, 1, 0x68, 0xCE};
    return protocol::BuildVideoConfig(1280, 720, 0, sps, pps);
}

TEST(ScreenViewSessionTest, RefusesANullTransport) {
    try {
        ScreenViewSession session(nullptr, FastOptions(), {});
        FAIL() << "constructed";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "screen view transport is null");
    }
}

TEST(ScreenViewSessionTest, HandshakeFailuresNameWhatWentWrong) {
    struct Case {
        const char* name;
        std::function<void(ScriptedPeer&)> script;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"HELLO_ACK without capabilities",
         [](ScriptedPeer& peer) {
             peer.Next(5s);
             peer.Send(MessageType::kHelloAck);
         },
         "receiver does not support screen view (update Quillora on the receiver)"},
        {"content-only receiver",
         [](ScriptedPeer& peer) {
             peer.Next(5s);
             peer.Send(MessageType::kHelloAck, protocol::BuildHelloAck(0x90));
         },
         "receiver does not support screen view (update Quillora on the receiver)"},
        {"START_ACK for HELLO",
         [](ScriptedPeer& peer) {
             peer.Next(5s);
             peer.Send(MessageType::kStartAck);
         },
         "expected HELLO_ACK"},
        {"HELLO_ACK for START",
         [](ScriptedPeer& peer) {
             peer.Next(5s);
             peer.Send(MessageType::kHelloAck, protocol::BuildHelloAck(kViewCapable));
             peer.Next(5s);
             // The frame is valid and was right one step earlier, so this shows that the session
             // checks the type against the step it is at.
             peer.Send(MessageType::kHelloAck, protocol::BuildHelloAck(kViewCapable));
         },
         "expected START_ACK"},
        {"silent", [](ScriptedPeer& peer) { peer.Next(5s); }, "receiver did not answer in time"},
        {"hangs up",
         [](ScriptedPeer& peer) {
             peer.Next(5s);
             peer.Close();
         },
         "receiver closed the connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlServer server([&](ScriptedPeer& peer, int) {
            c.script(peer);
            // The silent case needs this wait: the connection stays open well past the 300 ms
            // limit, so the error is the time-out and not a closed connection.
            peer.Next(5s);  // until the sender goes away
        });
        Reports reports;
        ScreenViewSession session(server.Connect(), FastOptions(300), reports.Callbacks());
        try {
            session.Start();
            FAIL() << "started";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
        EXPECT_FALSE(session.IsStarted());
    }
}

// The deadline covers both answers together. HELLO_ACK arrives about 700 ms in, which leaves about
// 300 ms of the 1000 for START_ACK, so Start should throw near 1.0 s. The bound of 1.5 s lies
// between that and a deadline renewed per answer.
TEST(ScreenViewSessionTest, TheHandshakeDeadlineCountsFromTheStart) {
    ControlServer server([](ScriptedPeer& peer, int) {
        peer.Next(5s);
        std::this_thread::sleep_for(700ms);
        peer.Send(MessageType::kHelloAck, protocol::BuildHelloAck(kViewCapable));
        peer.Next(5s);  // START, left unanswered
        peer.Next(5s);
    });
    ScreenViewSession session(server.Connect(), FastOptions(1000), {});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(session.Start(), std::runtime_error);
    // A fresh second per answer would have waited until 1.7 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
}

TEST(ScreenViewSessionTest, FramesThatCameWithStartAckAreHandledAndOneKeyFrameIsAsked) {
    std::promise<std::vector<MessageType>> after_start;
    ControlServer server([&](ScriptedPeer& peer, int) {
        peer.Next(5s);
        peer.Send(MessageType::kHelloAck, protocol::BuildHelloAck(kViewCapable));
        peer.Next(5s);
        const std::vector<std::uint8_t> frame_bytes(100, 0x65);
        // The four frames go out together, so the bytes behind START_ACK may be read along with it
        // during the handshake. A session that dropped them would miss the configuration and the
        // key frame and leave the PING unanswered.
        peer.SendTogether(
            {ScriptedPeer::Encode(MessageType::kStartAck),
             ScriptedPeer::Encode(MessageType::kVideoConfig, VideoConfigPayload(),
                                  protocol::kFlagConfig),
             ScriptedPeer::Encode(MessageType::kPing),
             ScriptedPeer::Encode(MessageType::kVideoFrame, frame_bytes, protocol::kFlagKeyFrame)});
        std::vector<MessageType> types;
        // Collects until no frame comes for 500 ms. That pause also gives the session time to
        // report the video frame, for which the test has no signal of its own.
        while (auto frame = peer.Next(500ms)) {
            types.push_back(frame->header.type);
        }
        after_start.set_value(types);
        peer.Next(5s);
    });
    Reports reports;
    ScreenViewSession session(server.Connect(), FastOptions(), reports.Callbacks());
    session.Start();
    EXPECT_TRUE(session.IsStarted());
    auto types = after_start.get_future().get();
    // PONG and the key frame request may go out in either order. Sorting removes that difference,
    // so the expected list has to stand in the order of the enum values.
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (std::vector<MessageType>{MessageType::kKeyframeRequest, MessageType::kPong}));
    std::lock_guard lock(reports.mutex);
    ASSERT_EQ(reports.configs.size(), 1u);
    EXPECT_EQ(reports.configs[0].width, 1280);
    EXPECT_EQ(reports.configs[0].height, 720);
    EXPECT_EQ(reports.frames, (std::vector<std::pair<std::size_t, bool>>{{100, true}}));
}

TEST(ScreenViewSessionTest, OwnersStopIsReportedAsClosedOnceAndSendsOneStop) {
    std::promise<std::vector<MessageType>> seen;
    ControlServer server([&](ScriptedPeer& peer, int) {
        AcceptView(peer);
        std::vector<MessageType> types;
        // Runs until the connection ends, so the list holds what was sent up to the close.
        // Keep-alive PINGs are left out because their number depends on timing.
        while (auto frame = peer.NextNonPing(5s)) {
            types.push_back(frame->header.type);
        }
        seen.set_value(types);
    });
    Reports reports;
    ScreenViewSession session(server.Connect(), FastOptions(), reports.Callbacks());
    session.Start();
    session.Stop();
    // The second Stop must add nothing: neither another STOP on the wire nor another report.
    session.Stop();
    EXPECT_EQ(seen.get_future().get(),
              (std::vector<MessageType>{MessageType::kKeyframeRequest, MessageType::kStop}));
    std::lock_guard lock(reports.mutex);
    EXPECT_EQ(reports.closed, (std::vector<std::string>{"closed"}));
}

TEST(ScreenViewSessionTest, TheReceiversEndIsReportedWithItsReason) {
    struct Case {
        const char* name;
        std::function<void(ScriptedPeer&)> end;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"STOP", [](ScriptedPeer& peer) { peer.Send(MessageType::kStop); },
         "receiver ended the session"},
        {"ERROR", [](ScriptedPeer& peer) { peer.Send(MessageType::kError); },
         "receiver refused the session"},
        {"closed", [](ScriptedPeer& peer) { peer.Close(); }, "receiver closed the connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlServer server([&](ScriptedPeer& peer, int) {
            AcceptView(peer);
            peer.Next(5s);  // KEYFRAME_REQUEST
            c.end(peer);
            // After STOP or ERROR the close follows at once and would be a reason for a report of
            // its own. The test thereby also shows that the first reason wins and is the only one
            // reported.
            peer.Close();
        });
        Reports reports;
        ScreenViewSession session(server.Connect(), FastOptions(), reports.Callbacks());
        session.Start();
        // Stop has to come after the report; called earlier, it could end the session itself and
        // the reason would be "closed".
        ASSERT_EQ(reports.closed_once.get_future().wait_for(10s), std::future_status::ready);
        session.Stop();
        std::lock_guard lock(reports.mutex);
        EXPECT_EQ(reports.closed, (std::vector<std::string>{c.reason}));
    }
}

TEST(ScreenViewSessionTest, SendsInputOnlyWhileStartedAndWithinTheTextLimit) {
    std::promise<std::vector<protocol::Frame>> seen;
    ControlServer server([&](ScriptedPeer& peer, int) {
        AcceptView(peer);
        std::vector<protocol::Frame> frames;
        while (auto frame = peer.NextNonPing(5s)) {
            frames.push_back(std::move(*frame));
        }
        seen.set_value(std::move(frames));
    });
    ScreenViewSession session(server.Connect(), FastOptions(), {});
    session.SendKey(protocol::kViewKeyHome, protocol::KeyAction::kPress);  // not started: nothing
    session.Start();
    session.SendKey(protocol::kViewKeyHome, protocol::KeyAction::kPress);
    session.SendPointer(protocol::PointerAction::kMove, 100, 200);
    session.SendText("");
    // One byte over the limit is dropped whole, not cut to 4096: a cut text would show as a second
    // kViewText in the list. The empty text before it sends nothing either.
    session.SendText(std::string(4097, 'x'));
    session.SendText(std::string(4096, 'y'));
    session.Stop();
    session.SendText("late");

    std::vector<MessageType> types;
    for (const auto& frame : seen.get_future().get()) {
        types.push_back(frame.header.type);
        if (frame.header.type == MessageType::kViewKey) {
            EXPECT_EQ(frame.payload,
                      protocol::BuildViewKey(protocol::kViewKeyHome, protocol::KeyAction::kPress));
        }
        if (frame.header.type == MessageType::kViewText) {
            EXPECT_EQ(frame.payload.size(), 4096u);
        }
    }
    EXPECT_EQ(types, (std::vector<MessageType>{MessageType::kKeyframeRequest, MessageType::kViewKey,
                                               MessageType::kViewPointer, MessageType::kViewText,
                                               MessageType::kStop}));
}

// A receiver that keeps the connection but stops reading, while the owner
// keeps typing: Stop returns although a write is stuck, without waiting for
// the write time-out.
TEST(ScreenViewSessionTest, StopDoesNotWaitBehindAStuckWrite) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The script holds its own copy of the shared future and reads nothing between the handshake
    // and the release, so what the typist sends piles up.
    ControlServer server([released](ScriptedPeer& peer, int) {
        AcceptView(peer);
        released.wait();
        peer.Close();
    });
    ScreenViewOptions options = FastOptions();
    options.write_timeout_ms = 600'000;  // only Stop can end it
    Reports reports;
    ScreenViewSession session(server.Connect(), options, reports.Callbacks());
    session.Start();

    std::atomic<std::uint64_t> typed_bytes{0};
    std::atomic<bool> stopped{false};
    auto typist = std::async(std::launch::async, [&] {
        const std::string text(protocol::kMaxViewTextSize, 'x');
        try {
            // Once the session is stopped, SendText returns without sending, so the loop needs the
            // flag to end when no exception interrupted a write.
            while (!stopped.load()) {
                session.SendText(text);
                typed_bytes += text.size();
            }
        } catch (const std::exception&) {
            // Stop closed the connection under the stuck write.
        }
    });
    // The socket buffers fill soon after; from then on a write is stuck.
    while (typed_bytes.load() < 65'536) {
        std::this_thread::yield();
    }
    // Stop gets a thread of its own so that the test can limit its wait; a direct call that hung
    // would hang the test.
    auto stop = std::async(std::launch::async, [&] { session.Stop(); });
    const bool returned = stop.wait_for(20s) == std::future_status::ready;
    // An EXPECT and not an ASSERT: leaving here would skip the release below, and the future from
    // std::async blocks in its destructor until Stop returns.
    EXPECT_TRUE(returned) << "Stop waits behind the stuck write";
    stopped.store(true);
    release.set_value();  // lets a stuck Stop go, so that the test can end
    stop.get();
    typist.get();
}

}  // namespace
}  // namespace nimbrel
