// `quillora-cast cast` on the real controller over a scripted backend: the
// lines it prints, when it stops the cast, and its exit status; `forget` on the
// pins file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/history.h"
#include "cast_command_fixture.h"
#include "net/tls_errors.h"

namespace nimbrel::cast_cli {
namespace {

// Most of these tests hand Run a command line and, where the receiver must act, a callback that
// waits on the status feed and then ends the scripted session. Run returns the exit status,
// Lines() gives back what was printed, and script_ keeps the sessions so that targets and stop
// calls can be checked afterwards. The callback has to wait for the casting status before it
// touches the session, or the cast would end on another path than the one expected. The warning
// and `forget` tests skip Run and write through a LinePrinter on the same output, and the last
// test formats lines without any cast.
TEST_F(CastCommandTest, ReceiverEndingTheCastIsASuccess) {
    const int status =
        Run({"cast", "127.0.0.9"}, [](BackendScript& script, const StatusFeed& feed) {
            WaitUntilCasting(feed);
            script.Session(0)->End("receiver sent STOP");
        });
    EXPECT_EQ(status, kExitDone);
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{
                  "display 0: DP-1 1920x1080", "status Connecting: Connecting to 127.0.0.9...",
                  "status Casting: Casting to Manual receiver (TLS, certificate pinned)",
                  "status Ready: Casting ended on the receiver"}));
    // The command line named no port, so the session must have been given the default one.
    EXPECT_EQ(script_->Session(0)->target.port, 48210);
    // Cast once, so the window's history offers it too.
    const std::vector<HistoryEntry> history = LoadHistory();
    // Stops the test here on a wrong size, because the next lines index the first entry.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].host, "127.0.0.9");
    EXPECT_EQ(history[0].port, 48210);
}

// The rows fail at three different stages: while the session starts, after casting has begun, and
// on a display index that is not there. The status is the same for each, so only the last printed
// line tells them apart.
TEST_F(CastCommandTest, FailuresExitWithOne) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // Left empty where the row needs no special start behaviour from the script.
        std::optional<StartScript> sessions;
        // Left empty where the cast fails by itself and nobody has to act during it.
        Meanwhile meanwhile;
        std::string last_line;
    };
    const Case cases[] = {
        {"start fails",
         {"cast", "127.0.0.9:4000"},
         StartScript::kFails,
         {},
         "status Error: Unable to start casting: connection refused"},
        {"link lost without reconnection",
         {"cast", "127.0.0.9", "--no-reconnect"},
         {},
         [](BackendScript& script, const StatusFeed& feed) {
             // The link has to be lost after casting began; with --no-reconnect that loss is final
             // and becomes the last status line.
             WaitUntilCasting(feed);
             script.Session(0)->End("socket reset");
         },
         "status Error: Receiver disconnected: socket reset"},
        {"no such display",
         {"cast", "127.0.0.9", "--display", "1"},
         {},
         {},
         "error: there is no display 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh script for each row, so that Session(0) is this row's session and not one left
        // by the row before. Its start behaviour must be set before Run begins the cast.
        script_ = std::make_shared<BackendScript>();
        script_->then = c.sessions;
        EXPECT_EQ(Run(c.args, c.meanwhile), kExitFailed);
        EXPECT_EQ(Lines().back(), c.last_line);
    }
}

// The error text carries a raw escape byte in the expected pin. The printed line must show it as
// the four visible characters \x1b, so that the terminal never receives the control sequence.
TEST_F(CastCommandTest, ACertificateThatIsNotThePinnedOneIsShownEscapedWithTheWayOut) {
    const int status = Run(
        {"cast", "127.0.0.9", "--no-reconnect"}, [](BackendScript& script, const StatusFeed& feed) {
            WaitUntilCasting(feed);
            script.Session(0)->End(FingerprintMismatchError("pin\x1b[2J", "new").what());
        });
    EXPECT_EQ(status, kExitFailed);
    const std::vector<std::string> lines = Lines();
    // With fewer than two lines, size() - 2 would wrap around to a huge index below.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "status Error: Receiver disconnected: certificate fingerprint mismatch: expected "
              "pin\\x1b[2J got new");
    // The advice comes after the status line and names the host as it was given, ready to be
    // passed to `forget`.
    EXPECT_EQ(lines.back(),
              "The receiver's certificate is not the one pinned for it. If you know it changed "
              "(for example, the receiver was reset), trust the new one with: quillora-cast "
              "forget 127.0.0.9");
}

TEST_F(CastCommandTest, ADataFolderThatCannotKeepPinsIsReportedOnce) {
    LinePrinter printer(out_);
    WarnIfPinsCannotBeKept(printer);
    // With a usable data folder the check prints nothing, so the single line counted further down
    // comes from the second call alone.
    EXPECT_TRUE(Lines().empty());

    const std::string folder = (std::filesystem::path(data_home_) / "Quillora").string();
    // A plain file takes the folder's name, so creating the folder must fail whatever permissions
    // the test runs with. The temporary stream closes at the end of its statement, before the
    // check runs.
    std::filesystem::remove_all(folder);
    std::ofstream(folder) << "a file where the folder should be";
    WarnIfPinsCannotBeKept(printer);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    // The text between this start and the ending checked next is the system's own error message,
    // which differs by platform, so it is left unchecked.
    EXPECT_TRUE(lines[0].starts_with("warning: cannot create " + folder + ": ")) << lines[0];
    EXPECT_TRUE(
        lines[0].ends_with("; receivers' certificates cannot be pinned, so every run "
                           "trusts the certificate it meets first"))
        << lines[0];
}

// No callback ends this session: the 0.3 seconds run out and the command itself stops it, exactly
// once. The closing line therefore says "Casting stopped" and not that the receiver ended it.
TEST_F(CastCommandTest, DurationStopsTheCast) {
    EXPECT_EQ(Run({"cast", "127.0.0.9", "--duration", "0.3"}), kExitDone);
    EXPECT_EQ(script_->Session(0)->stop_calls, 1);
    EXPECT_EQ(Lines().back(), "status Ready: Casting stopped");
}

// `forget` on the pins file the casting commands use, found through the data
// folder's variable as they find it.
TEST_F(CastCommandTest, ForgetDropsOnlyTheNamedHostsPin) {
    const std::filesystem::path pins =
        std::filesystem::path(data_home_) / "Quillora" / "known_receivers.tsv";
    // The test writes the pins file itself, before any command has had a reason to create its
    // folder.
    std::filesystem::create_directories(pins.parent_path());
    // The line that must survive byte for byte. The two hosts differ only in their last digit, so
    // a loose match on the address would remove both.
    const std::string kept = "127.0.0.8\tAA:BB:CC\n";
    std::ofstream(pins, std::ios::binary) << kept << "127.0.0.9\tDD:EE:FF\n";
    // Reads the file anew on each call, in binary so that line endings are compared unchanged.
    auto pins_text = [&] {
        std::ostringstream text;
        text << std::ifstream(pins, std::ios::binary).rdbuf();
        return text.str();
    };
    LinePrinter printer(out_);

    EXPECT_EQ(RunForget(ParseCliOptions({"forget", "127.0.0.9"}), printer), kExitDone);
    EXPECT_EQ(pins_text(), kept);
    // Forgetting a host without a pin is still a success: the file stays as it was and only the
    // message differs.
    EXPECT_EQ(RunForget(ParseCliOptions({"forget", "127.0.0.9"}), printer), kExitDone);
    EXPECT_EQ(pins_text(), kept);
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "Forgot the certificate pinned for 127.0.0.9; the next connection "
                           "pins the one it presents.",
                           "No certificate is pinned for 127.0.0.9."}));
}

// In these rows a code of -1 leaves no trace while 0 is printed, so -1 and not 0 means "no code".
// The percentage appears for 57 and 100 but not for the rows that hold 0.
TEST(StatusLinesTest, ContentLineShowsPercentAndCodeOnlyWhereTheyMean) {
    struct Case {
        ContentState state;
        int percent;
        int code;
        const char* message;
        const char* line;
    };
    const Case cases[] = {
        {ContentState::kPreparing, 0, -1, "Preparing a.jpg...",
         "content Preparing: Preparing a.jpg..."},
        {ContentState::kSending, 57, -1, "Sending a.pdf...",
         "content Sending 57%: Sending a.pdf..."},
        {ContentState::kDone, 100, 0, "Document opened on R",
         "content Done 100% (code 0): Document opened on R"},
        {ContentState::kFailed, 0, 3, "Receiver declined the content",
         "content Failed (code 3): Receiver declined the content"},
    };
    for (const Case& c : cases) {
        ContentStatus status;
        status.state = c.state;
        status.percent = c.percent;
        status.code = c.code;
        status.message = c.message;
        EXPECT_EQ(ContentLine(status), c.line);
    }
    LinkTarget plain("127.0.0.2", 48210, "Room 3");
    // Fields are separated by tabs, so the space in "Room 3" does not split the name. Without a
    // fingerprint the last two fields are dashes; with one they become 48211, one above the
    // target's port, and the fingerprint.
    EXPECT_EQ(ReceiverLine(plain), "Room 3\t127.0.0.2\t48210\t-\t-");
    plain.fingerprint = "abc";
    EXPECT_EQ(ReceiverLine(plain), "Room 3\t127.0.0.2\t48210\t48211\tabc");
}

}  // namespace
}  // namespace nimbrel::cast_cli
