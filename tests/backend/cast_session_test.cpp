// Casts from the Linux session to the real receiver: link security, media, touch control,
// and how the session ends.
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "audio/pulse_server.h"
#include "backend/session_fixture.h"
#include "platform/linux/device_name.h"
#include "protocol/session_messages.h"

namespace nimbrel::testing {
namespace {

using namespace std::chrono_literals;
using receiver::testing::JsonField;

constexpr const char* kPlaintextText = "plaintext (receiver has no TLS); mirroring only";
constexpr const char* kDisconnectedWhileStarting = "receiver disconnected while starting";

// One hover into the middle of the cast display, 300 ms into the session.
constexpr const char* kHoverToCentre = R"({"at_ms": 300, "kind": 5, "x": 32768, "y": 32768})";

// Only the first hello counts. Before one is recorded the result is an empty string, which fails a
// caller's comparison instead of calling front() on an empty vector.
std::string Capabilities(const ReceiverProcess& receiver) {
    const std::vector<std::string> hellos = receiver.EventsNamed("hello");
    return hellos.empty() ? std::string() : JsonField(hellos.front(), "capabilities");
}

// Allows one pixel of rounding on each axis: for the centre at (320, 240), x may be 319 to 321 and
// y 239 to 241.
bool CloseTo(std::pair<int, int> at, std::pair<int, int> expected) {
    return std::abs(at.first - expected.first) <= 1 && std::abs(at.second - expected.second) <= 1;
}

// Adds a scripted touch and a way to see its effect: the receiver plays the hover, and the X
// pointer on the test's display shows whether the session obeyed it.
class CastSessionTest : public SessionTest {
  protected:
    // Needs dir_, which SetUp makes and TearDown removes together with the script.
    std::string WriteInputScript() {
        const std::string path = (dir_ / "input.jsonl").string();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a receiver is started with its path.
        std::ofstream(path) << kHoverToCentre << "\n";
        return path;
    }

    // The pointer once the receiver's hover has had time to arrive (or not).
    std::pair<int, int> PointerAfterHover(const ReceiverProcess& receiver,
                                          std::pair<int, int> expected) {
        // The one-second wait below starts only once the receiver has reported its input, so a
        // slow start of the cast does not use it up.
        EXPECT_TRUE(receiver.WaitForEvent("reverse_input"));
        std::pair<int, int> at = PointerPosition();
        for (auto deadline = std::chrono::steady_clock::now() + 1s;
             !CloseTo(at, expected) && std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(10ms);
            at = PointerPosition();
        }
        // The last position seen, near `expected` or not; the caller judges it.
        return at;
    }

    // The configuration alone would not show that pictures flow, so a frame is awaited as well.
    // The comma in the pattern ends the number: 11 cannot match the start of 110.
    void ExpectVideoArrives(const ReceiverProcess& receiver) {
        EXPECT_TRUE(receiver.WaitForEvent("video_config"));
        EXPECT_TRUE(receiver.WaitForEvent("frame", "\"type\":11,"));
    }

    // Looks only at what has been recorded so far and does not wait, so the tests call it last,
    // after Stop. Each violation becomes a failure of its own with its full line.
    void ExpectNoViolations(const ReceiverProcess& receiver) {
        for (const std::string& line : receiver.EventsNamed("violation")) {
            ADD_FAILURE() << line;
        }
    }

    // The centre is (320, 240) on the 640x480 screen. The corner is where tests park the pointer
    // first, far enough away that a hover cannot be mistaken for no movement.
    const std::pair<int, int> kCentre{kScreenWidth / 2, kScreenHeight / 2};
    const std::pair<int, int> kCorner{5, 5};
};

TEST_F(CastSessionTest, TlsCastCarriesVideoAudioAndTouchControlAndStopSendsStop) {
    if (!PulseServer::Available()) {
        GTEST_SKIP() << "pulseaudio, pactl or paplay is not installed";
    }
    PulseServer pulse;
    ASSERT_TRUE(pulse.Start()) << "the test PulseAudio daemon did not start";
    // Set before the session exists, because a PulseAudio client looks up its server in the
    // environment when it connects.
    setenv("PULSE_SERVER", pulse.address().c_str(), 1);
    WarpPointer(kCorner.first, kCorner.second);
    ReceiverProcess& receiver = StartReceiver(1, {"--send-input", WriteInputScript()});

    auto session = backend_->CreateSession(TargetOf(receiver, true), 0, CastOptions(true, true),
                                           ended_.Callback());
    session->Start();
    EXPECT_TRUE(session->IsRunning());
    EXPECT_EQ(session->Description(), "TLS, certificate advertised, fast capture");

    EXPECT_TRUE(receiver.WaitForEvent("transport", "\"secure\":true"));
    // Fatal, unlike its neighbours: front() on the next line needs at least one hello.
    ASSERT_TRUE(receiver.WaitForEvent("hello"));
    const std::string hello = receiver.EventsNamed("hello").front();
    EXPECT_EQ(JsonField(hello, "device_id"), "windows7-" + backend_->DeviceName());
    EXPECT_EQ(JsonField(hello, "device_name"), backend_->DeviceName());
    // Touch control was asked for and the link is TLS; with both, the hello offers reverse input.
    EXPECT_EQ(Capabilities(receiver), std::to_string(protocol::kCastCapabilitiesWithReverseInput));
    ExpectVideoArrives(receiver);
    EXPECT_TRUE(receiver.WaitForEvent("audio_config"));
    EXPECT_TRUE(receiver.WaitForEvent("frame", "\"type\":21,"));
    EXPECT_TRUE(CloseTo(PointerAfterHover(receiver, kCentre), kCentre));

    session->Stop();
    EXPECT_FALSE(session->IsRunning());
    // The receiver is a process of its own, so its record of the frame may appear only after Stop
    // has returned.
    EXPECT_TRUE(receiver.WaitForEvent("frame", "\"type\":50,"));
    session->Stop();  // a second Stop is harmless
    // Destroyed while PULSE_SERVER still names the test's daemon, and before the reasons are read,
    // so that a callback made during destruction would be seen too.
    session.reset();
    unsetenv("PULSE_SERVER");
    EXPECT_EQ(ended_.Reasons(), std::vector<std::string>{})
        << "Stop never reports through the ended callback";
    ExpectNoViolations(receiver);
}

// Anyone on the network can answer a plaintext connection, so it gets no say over this
// PC's mouse and keyboard: touch control stays off even when it was asked for.
TEST_F(CastSessionTest, PlaintextReceiverGetsMirroringOnly) {
    WarpPointer(kCorner.first, kCorner.second);
    ReceiverProcess& receiver = StartReceiver(2, {"--no-tls", "--send-input", WriteInputScript()});

    auto session = backend_->CreateSession(TargetOf(receiver, false), 0, CastOptions(false, true),
                                           ended_.Callback());
    session->Start();
    EXPECT_EQ(session->Description(), std::string(kPlaintextText) + ", fast capture");
    EXPECT_TRUE(receiver.WaitForEvent("transport", "\"secure\":false"));
    ExpectVideoArrives(receiver);
    // The same options with TLS would announce kCastCapabilitiesWithReverseInput.
    EXPECT_EQ(Capabilities(receiver), std::to_string(protocol::kCastCapabilities));
    // The centre is passed although the corner is expected: the corner would match at the first
    // look, while the centre makes the helper watch for the full second. No movement means exact
    // equality, without the one-pixel allowance.
    EXPECT_EQ(PointerAfterHover(receiver, kCentre), kCorner) << "reverse input was injected";
    session->Stop();
    ExpectNoViolations(receiver);
}

TEST_F(CastSessionTest, FirstUseProbePinsTheReceiverAndCastsWithTls) {
    ReceiverProcess& receiver = StartReceiver(3, {"--control-port", "48212"});
    // The target has a TLS port but no fingerprint, so the session has to learn the certificate
    // from the receiver itself.
    auto session = backend_->CreateSession(TargetOf(receiver, false), 0, CastOptions(false, false),
                                           ended_.Callback());
    session->Start();
    EXPECT_EQ(session->Description(), "TLS, certificate first use, fast capture");
    EXPECT_TRUE(receiver.WaitForEvent("transport", "\"secure\":true"));
    EXPECT_EQ(Capabilities(receiver), std::to_string(protocol::kCastCapabilities))
        << "touch control was off";
    // The folder is new for each test, so the first line can only come from this session. It holds
    // the address, a tab and the fingerprint, and is expected while the cast is still running.
    std::ifstream pins(store_path());
    std::string line;
    std::getline(pins, line);
    EXPECT_EQ(line, receiver.address() + "\t" + receiver.fingerprint());
    session->Stop();
}

TEST_F(CastSessionTest, TouchControlStaysOffWhenTheDisplayIsGone) {
    WarpPointer(kCorner.first, kCorner.second);
    ReceiverProcess& receiver = StartReceiver(4, {"--send-input", WriteInputScript()});
    // Everything touch control needs from the link is there, TLS and an advertised fingerprint;
    // only display index 7 does not exist.
    auto session = backend_->CreateSession(TargetOf(receiver, true), 7, CastOptions(false, true),
                                           ended_.Callback());
    session->Start();
    // No monitor 7: no trial of fast capture, and the compatible capture finds nothing.
    EXPECT_EQ(session->Description(), "TLS, certificate advertised, compatible capture");
    EXPECT_TRUE(session->IsRunning());
    EXPECT_EQ(Capabilities(receiver), std::to_string(protocol::kCastCapabilities));
    EXPECT_EQ(PointerAfterHover(receiver, kCentre), kCorner);
    session->Stop();
}

TEST_F(CastSessionTest, ReceiverEndingTheLinkCallsEndedOnceAndStopsTheMedia) {
    struct Case {
        const char* fault;
        const char* reason;
    };
    const Case cases[] = {
        {"--stop-after", "receiver sent STOP"},
        {"--error-after", "receiver sent ERROR"},
        {"--drop-after", "receiver closed connection"},
    };
    int host_byte = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Taken before the session is created, so that every thread the session adds counts
        // against it.
        const std::size_t threads_before = ThreadCount();
        // A recorder per case instead of ended_, which would carry the reasons of earlier cases
        // into the comparison below.
        EndedRecorder ended;
        ReceiverProcess& receiver = StartReceiver(host_byte++, {c.fault, "0.4"});
        auto session = backend_->CreateSession(TargetOf(receiver, true), 0,
                                               CastOptions(false, false), ended.Callback());
        session->Start();
        ASSERT_TRUE(ended.WaitForCalls(1, 5s));
        EXPECT_FALSE(session->IsRunning());
        // The link's own threads wait for the owner; the capture thread is gone already.
        EXPECT_LE(ThreadCount(), threads_before + 3);
        // The link is already down, yet the owner still calls Stop. The reasons are compared after
        // it and after the destructor, so a second report from either would fail the test.
        session->Stop();
        session.reset();
        EXPECT_EQ(ended.Reasons(), std::vector<std::string>{c.reason});
        EXPECT_EQ(WaitForThreadCount(threads_before, 2s), threads_before);
        // Ends this receiver before the next one starts; StartReceiver alone would construct the
        // new process before destroying the old. The reference `receiver` is not usable after
        // this.
        receiver_.reset();
    }
}

TEST_F(CastSessionTest, StopWhileStartingMakesStartFailAndLeavesNothingRunning) {
    // The delayed reply keeps Start waiting after the hello, which leaves time for Stop to arrive
    // in the middle of it.
    ReceiverProcess& receiver = StartReceiver(20, {"--reply-delay", "0.5"});
    const std::size_t threads_before = ThreadCount();
    auto session = backend_->CreateSession(TargetOf(receiver, true), 0, CastOptions(false, false),
                                           ended_.Callback());
    std::string start_error;
    // Start blocks, so it runs on its own thread. start_error is written there and read here only
    // after join, which makes the plain string sufficient.
    std::thread starter([&] { start_error = ErrorOf([&] { session->Start(); }); });
    ASSERT_TRUE(receiver.WaitForEvent("hello"));
    session->Stop();
    starter.join();
    EXPECT_EQ(start_error, kDisconnectedWhileStarting);
    EXPECT_FALSE(session->IsRunning());
    EXPECT_EQ(WaitForThreadCount(threads_before, 2s), threads_before);
    // The exception from Start is the only report here, because the owner asked for the stop; a
    // receiver that leaves by itself is also reported through the callback.
    EXPECT_TRUE(ended_.Reasons().empty());
}

TEST_F(CastSessionTest, StopBeforeStartKeepsTheReceiverUntouched) {
    ReceiverProcess& receiver = StartReceiver(21);
    auto session = backend_->CreateSession(TargetOf(receiver, true), 0, CastOptions(false, false),
                                           ended_.Callback());
    // A Stop that comes first is remembered: the Start after it fails without opening a
    // connection.
    session->Stop();
    EXPECT_EQ(ErrorOf([&] { session->Start(); }), kDisconnectedWhileStarting);
    EXPECT_FALSE(session->IsRunning());
    EXPECT_TRUE(receiver.EventsNamed("connection").empty());
}

TEST_F(CastSessionTest, ReceiverLeavingBeforeTheMediaRunFailsTheStart) {
    ReceiverProcess& receiver = StartReceiver(22, {"--drop-after", "0"});
    const std::size_t threads_before = ThreadCount();
    auto session = backend_->CreateSession(TargetOf(receiver, true), 0, CastOptions(false, false),
                                           ended_.Callback());
    EXPECT_EQ(ErrorOf([&] { session->Start(); }), kDisconnectedWhileStarting);
    EXPECT_FALSE(session->IsRunning());
    // The receiver caused this end, so the reason reaches the callback even though Start throws as
    // well.
    EXPECT_EQ(ended_.Reasons(), std::vector<std::string>{"receiver closed connection"});
    // No Stop was called, so the destructor alone has to bring the thread count back to where it
    // was.
    session.reset();
    EXPECT_EQ(WaitForThreadCount(threads_before, 2s), threads_before);
}

TEST_F(CastSessionTest, FailedConnectPropagatesTheLinkError) {
    // Nobody listens on 127.0.10.23: the probe finds nothing, the plain connect is refused.
    LinkTarget target("127.0.10.23", receiver::testing::kTestCastPort);
    auto session = backend_->CreateSession(target, 0, CastOptions(false, false), ended_.Callback());
    EXPECT_THROW(session->Start(), std::runtime_error);
    EXPECT_FALSE(session->IsRunning());
    // The callback gets this general reason, while the exception carries the link's own error, of
    // which only the type is checked.
    EXPECT_EQ(ended_.Reasons(), std::vector<std::string>{"connection or handshake failed"});
}

}  // namespace
}  // namespace nimbrel::testing
