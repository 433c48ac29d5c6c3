// The portal client's requests and the remote-desktop input, checked against a double of
// the portal on a private session bus.
#include "platform/linux/portal_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/linux/portal_reverse_input.h"
#include "portal_double.h"
#include "protocol/reverse_input.h"
#include "skip_under_thread_sanitizer.h"

namespace nimbrel {
namespace {

using protocol::ReverseInputEvent;
using protocol::ReverseInputKind;
using testing::PortalDouble;
using testing::PortalDoubleConfig;

// Runs the portal client against a PortalDouble on a private bus and checks what the client asked
// for, in which order, and what it reports back. In each test the double is built before the
// PortalSession, because building it is what points the session bus address at the private bus.
// Open talks to the double, which records each call as text, and the tests then compare those
// texts with the client's own state. The input test sends events through a PortalReverseInput that
// shares the session, and the refusal tests expect a ScreenSharingError with an exact message. The
// environment registered here runs before the first test and can skip them all.
[[maybe_unused]] ::testing::Environment* const kSkipUnderThreadSanitizer =
    ::testing::AddGlobalTestEnvironment(new testing::SkipUnderThreadSanitizer);

// The calls of one interface whose text contains `part`.
std::vector<std::string> CallsContaining(const PortalDouble& portal, const std::string& part) {
    // Matches keep the order in which the calls came, which the comparison by index in the first
    // test relies on.
    std::vector<std::string> found;
    for (const std::string& call : portal.Calls()) {
        if (call.find(part) != std::string::npos) {
            found.push_back(call);
        }
    }
    return found;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// For key events x carries the key code and y is unused, as in 0x41 for 'A'. For pointer events x
// and y span the whole picture from 0 to 65535.
ReverseInputEvent Event(ReverseInputKind kind, std::uint16_t x, std::uint16_t y,
                        std::int16_t wheel = 0) {
    // The braces zero the remaining fields, so flags names no button and a press counts as the
    // left one unless the caller sets the flag afterwards.
    ReverseInputEvent event{};
    event.kind = static_cast<std::uint8_t>(kind);
    event.x = x;
    event.y = y;
    event.wheel = wheel;
    return event;
}

TEST(PortalSessionTest, CombinedSessionAsksOnceForTheScreenPointerAndKeyboard) {
    PortalDouble portal({});
    ASSERT_TRUE(portal.running()) << "no dbus-daemon";
    auto session = std::make_shared<PortalSession>();
    session->Open({.remote_desktop = true, .restore_token = "earlier-token"});

    EXPECT_TRUE(session->remote_desktop());
    EXPECT_EQ(session->node_id(), PortalDouble::kNodeId);
    EXPECT_EQ(session->restore_token(), PortalDouble::kRestoreToken);
    EXPECT_EQ(session->cursor_mode(), PortalCursorMode::kMetadata);
    // Open has returned, so its requests have been answered and recorded; no waiting is needed
    // before counting them.
    const std::vector<std::string> calls = portal.Calls();
    ASSERT_EQ(calls.size(), 4u) << ::testing::PrintToString(calls);
    EXPECT_TRUE(Contains(calls[0], "RemoteDesktop.CreateSession")) << calls[0];
    // Keyboard and pointer; the grant persists, and the earlier one is offered back.
    EXPECT_TRUE(Contains(calls[1], "RemoteDesktop.SelectDevices")) << calls[1];
    // The double offers device types 7; the client must ask for 1 (keyboard) plus 2 (pointer) and
    // leave out 4 (touch screen).
    EXPECT_TRUE(Contains(calls[1], "'types': <uint32 3>")) << calls[1];
    EXPECT_TRUE(Contains(calls[1], "'persist_mode': <uint32 2>")) << calls[1];
    EXPECT_TRUE(Contains(calls[1], "'restore_token': <'earlier-token'>")) << calls[1];
    // One monitor, the pointer as metadata, no second persistence.
    EXPECT_TRUE(Contains(calls[2], "ScreenCast.SelectSources")) << calls[2];
    EXPECT_TRUE(Contains(calls[2], "'types': <uint32 1>")) << calls[2];
    EXPECT_TRUE(Contains(calls[2], "'multiple': <false>")) << calls[2];
    // All three cursor modes are on offer (7 = 1 + 2 + 4), and the metadata mode, 4, has to win.
    EXPECT_TRUE(Contains(calls[2], "'cursor_mode': <uint32 4>")) << calls[2];
    EXPECT_FALSE(Contains(calls[2], "persist_mode")) << calls[2];
    EXPECT_TRUE(Contains(calls[3], "RemoteDesktop.Start")) << calls[3];

    {
        // The inner block ends the input object's life before the calls are compared, so that what
        // its destructor sends is part of the expected list.
        PortalReverseInput input(session);
        input.Inject(Event(ReverseInputKind::kPress, 0, 0));
        // The far edge maps to the last pixel, not one past it: 65535 becomes 1279.0 and 719.0 in
        // a stream of 1280 by 720.
        input.Inject(Event(ReverseInputKind::kMove, 65535, 65535));
        input.Inject(Event(ReverseInputKind::kRelease, 65535, 65535));
        // The wheel event moves the pointer to its own position first, here back to 0, 0. The sign
        // flips on the way: 2 notches up go out as -2.
        input.Inject(Event(ReverseInputKind::kWheel, 0, 0, 2));
        // This key is never released here, so its release has to come from the destructor. The
        // expected keysym is the lower-case 97, since no Shift is held.
        input.Inject(Event(ReverseInputKind::kKeyDown, 0x41, 0));  // 'A'
        input.Inject(Event(ReverseInputKind::kKeyDown, 0x0D, 0));  // Enter
        // Enter goes up here, so the destructor must not release it a second time.
        input.Inject(Event(ReverseInputKind::kKeyUp, 0x0D, 0));
        ReverseInputEvent right = Event(ReverseInputKind::kPress, 0, 65535);
        right.flags = protocol::kReverseInputRightButton;
        input.Inject(right);
    }  // the destructor lets go of the held button and of 'A'
    // Every call names the session, empty options and, for motion, the stream.
    const std::string on = " ('/org/freedesktop/portal/desktop/session/double/s1', {}, ";
    // Eight events give 12 calls, since presses, releases and the wheel each send a motion first;
    // the destructor adds 2 more, making 14.
    const std::vector<std::string> expected = {
        "NotifyPointerMotionAbsolute" + on + "42, 0.0, 0.0)",
        "NotifyPointerButton" + on + "272, 1)",  // BTN_LEFT down
        "NotifyPointerMotionAbsolute" + on + "42, 1279.0, 719.0)",
        "NotifyPointerMotionAbsolute" + on + "42, 1279.0, 719.0)",
        "NotifyPointerButton" + on + "272, 0)",
        "NotifyPointerMotionAbsolute" + on + "42, 0.0, 0.0)",
        "NotifyPointerAxisDiscrete" + on + "0, -2)",  // two notches up
        "NotifyKeyboardKeysym" + on + "97, 1)",       // 'a'
        "NotifyKeyboardKeysym" + on + "65293, 1)",    // Return
        "NotifyKeyboardKeysym" + on + "65293, 0)",
        "NotifyPointerMotionAbsolute" + on + "42, 0.0, 719.0)",
        "NotifyPointerButton" + on + "273, 1)",  // BTN_RIGHT down
        "NotifyPointerButton" + on + "273, 0)",  // released by the destructor, then 'a'
        "NotifyKeyboardKeysym" + on + "97, 0)",
    };
    // Notifications may still be on their way to the double, so wait for 18 calls: 4 from opening
    // the session and 14 from the input.
    ASSERT_TRUE(portal.WaitForCalls(4 + expected.size()))
        << ::testing::PrintToString(portal.Calls());
    const std::vector<std::string> notified = CallsContaining(portal, "RemoteDesktop.Notify");
    // Waiting ends once enough calls have come; the exact count also catches a surplus one.
    ASSERT_EQ(notified.size(), expected.size()) << ::testing::PrintToString(notified);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(notified[i], "RemoteDesktop." + expected[i]);
    }
}

// Without the RemoteDesktop portal the cast still starts, as a plain screen cast that
// carries the persistence itself, and input goes nowhere.
TEST(PortalSessionTest, WithoutRemoteDesktopItIsAPlainScreenCast) {
    PortalDoubleConfig config;
    config.remote_desktop = false;
    // Modes 1 and 2 without 4: metadata is not on offer, so the client has to settle for the
    // embedded pointer, mode 2.
    config.cursor_modes = 3;
    PortalDouble portal(config);
    ASSERT_TRUE(portal.running()) << "no dbus-daemon";
    auto session = std::make_shared<PortalSession>();
    session->Open({.remote_desktop = true, .restore_token = ""});
    EXPECT_FALSE(session->remote_desktop());
    EXPECT_EQ(session->cursor_mode(), PortalCursorMode::kEmbedded);
    const std::vector<std::string> calls = portal.Calls();
    // One call fewer than in the combined session, because no devices are selected; the sources
    // are therefore at index 1.
    ASSERT_EQ(calls.size(), 3u) << ::testing::PrintToString(calls);
    EXPECT_TRUE(Contains(calls[0], "ScreenCast.CreateSession")) << calls[0];
    EXPECT_TRUE(Contains(calls[1], "'persist_mode': <uint32 2>")) << calls[1];
    EXPECT_TRUE(Contains(calls[1], "'cursor_mode': <uint32 2>")) << calls[1];
    EXPECT_FALSE(Contains(calls[1], "restore_token")) << calls[1];
    EXPECT_TRUE(Contains(calls[2], "ScreenCast.Start")) << calls[2];

    // The temporary is destroyed at the end of this statement, so the check below covers both the
    // press and any release from the destructor.
    PortalReverseInput(session).Inject(Event(ReverseInputKind::kPress, 10, 10));
    // A round trip after the event: anything sent before it has arrived by then.
    EXPECT_TRUE(session->OpenPipeWireRemote().IsValid());
    EXPECT_TRUE(CallsContaining(portal, "Notify").empty());
}

// Only the portal can close its session: the same signal from anyone else on the bus is
// ignored. Each signal is followed by a round trip, after which it has arrived.
TEST(PortalSessionTest, KnowsWhenThePortalClosedTheSession) {
    PortalDouble portal({});
    ASSERT_TRUE(portal.running()) << "no dbus-daemon";
    auto session = std::make_shared<PortalSession>();
    session->Open({.remote_desktop = false, .restore_token = ""});
    EXPECT_FALSE(session->closed());

    portal.CloseSession(/*from_portal=*/false);
    session->OffersRemoteDesktop();
    // Without this half, a client that believed any sender would still pass the test.
    EXPECT_FALSE(session->closed());

    portal.CloseSession(/*from_portal=*/true);
    session->OffersRemoteDesktop();
    EXPECT_TRUE(session->closed());
}

// One refused request: the double answers `method` with response `code`, and Open must throw
// exactly `expected`. Code 1 gives the same refusal text whichever method it hits, while code 2
// gives a text that names the method.
struct RefusalCase {
    const char* name;
    const char* method;
    std::uint32_t code;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class PortalRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PortalRefusalTest, SaysWhyTheScreenIsNotShared) {
    const RefusalCase& c = GetParam();
    PortalDoubleConfig config;
    // Methods not in the map answer 0, so Open gets as far as the named method and fails there.
    config.responses[c.method] = c.code;
    PortalDouble portal(config);
    ASSERT_TRUE(portal.running()) << "no dbus-daemon";
    PortalSession session;
    try {
        session.Open({.remote_desktop = true, .restore_token = ""});
        FAIL() << "Open succeeded";
    } catch (const ScreenSharingError& error) {
        EXPECT_STREQ(error.what(), c.expected);
    }
    // Holds even when Start is what failed, after the devices had already been selected.
    EXPECT_FALSE(session.remote_desktop());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PortalRefusalTest,
    ::testing::Values(RefusalCase{"ScreenDeclined", "Start", 1, kPortalRefusedText},
                      RefusalCase{"DevicesDeclined", "SelectDevices", 1, kPortalRefusedText},
                      RefusalCase{"StartFailed", "Start", 2,
                                  "the desktop could not start screen sharing (Start)"},
                      RefusalCase{"SessionFailed", "CreateSession", 2,
                                  "the desktop could not start screen sharing (CreateSession)"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Never a fall-back to X11: the caller gets the reason and nothing else.
TEST(PortalSessionTest, MissingPortalOrBusIsReportedAsSuch) {
    {
        // The block ends the double's life before the second half reads the bus address, which
        // would otherwise still be that of the private bus.
        PortalDoubleConfig config;
        config.own_name = false;
        PortalDouble bus_without_portal(config);
        ASSERT_TRUE(bus_without_portal.running()) << "no dbus-daemon";
        PortalSession session;
        try {
            session.Open({});
            ADD_FAILURE() << "a portal was found";
        } catch (const ScreenSharingError& error) {
            EXPECT_STREQ(error.what(), kPortalMissingText);
        }
    }
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A copy, because the setenv below may invalidate the pointer that getenv returned.
    const std::string old = saved != nullptr ? saved : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillora-bus", 1);
    try {
        // With no bus to connect to, the constructor itself throws; in the first half it succeeds
        // and Open does.
        PortalSession session;
        // ADD_FAILURE goes on where FAIL would return, so the address is restored even when this
        // check fails.
        ADD_FAILURE() << "a bus was found";
    } catch (const ScreenSharingError& error) {
        EXPECT_STREQ(error.what(), kPortalMissingText);
    }
    // A variable that was unset is removed again rather than left set to an empty value, for the
    // sake of later tests in this process.
    if (saved != nullptr) {
        setenv("DBUS_SESSION_BUS_ADDRESS", old.c_str(), 1);
    } else {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

}  // namespace
}  // namespace nimbrel
