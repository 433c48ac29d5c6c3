// The desktop program as a person uses it: typing an address and pressing
// Enter casts, the drawn Stop button stops, Settings switches the language at
// once, a document goes through the file chooser, and a second start brings
// back the open window.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "palette_pixels.h"
#include "window_fixture.h"

extern char** environ;

namespace nimbrel::window_testing {
namespace {

constexpr std::uint32_t kPrimaryButton = 500;
constexpr std::uint32_t kSendDocument = 401;
constexpr std::uint32_t kEnglishSegment = 952;  // Settings row 5, segment 2
constexpr int kSettingsRailX = 28;              // the rail's third item
constexpr int kSettingsRailY = 152;

std::size_t CountEvents(const ReceiverProcess& receiver, const std::string& name,
                        const std::string& contains) {
    std::size_t count = 0;
    for (const std::string& line : receiver.EventsNamed(name)) {
        count += line.find(contains) != std::string::npos ? 1 : 0;
    }
    return count;
}

// Waits until the window shows Home while casting: the primary button, enabled
// (it reads Stop casting), below the casting banner. Returns that page's layout.
PageFrame WaitForCastingPage(const std::string& window) {
    PageFrame casting =
        RenderPage({.page = Page::kHome, .english = true, .kind = StatusKind::kCasting});
    const Rect stop = casting.targets.at(kPrimaryButton);
    EXPECT_TRUE(WaitUntil(
        [&] {
            const Pixel edge = Capture(window).At(static_cast<int>(stop.left) + 4,
                                                  static_cast<int>(stop.CentreY()));
            return edge == kAccent || edge == kAccentHot;
        },
        kLongWait))
        << "no Stop casting button where the casting page has it";
    return casting;
}

TEST_F(WindowTest, TypedAddressCastsAndTheDrawnStopButtonStops) {
    auto receiver = StartReceiver("127.0.12.1");
    WritePreferences(kEnglish);
    StartApp();
    const PageFrame home = RenderPage({.page = Page::kHome, .english = true});
    ClickAddressBox(home);
    TypeText(window(), "127.0.12.1");
    PressKeys(window(), "Return");
    ASSERT_TRUE(receiver->WaitForEvent("start", "cast", kLongWait)) << AppOutput();
    // A cast that runs enters the history: the typed text as name and host, port 48210.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return ReadFileBytes(DataFile("legacy-history.tsv"))
                .starts_with("127.0.12.1\t127.0.12.1\t48210\t");
        },
        kLongWait))
        << ReadFileBytes(DataFile("legacy-history.tsv"));

    const PageFrame casting = WaitForCastingPage(window());
    ClickTarget(casting, kPrimaryButton);
    ASSERT_TRUE(receiver->WaitForEvent("frame", "\"name\":\"STOP ", kLongWait)) << AppOutput();

    // Enter on Home (the box keeps the address) casts again; closing the
    // program ends that cast with STOP as well.
    PressKeys(window(), "Return");
    ASSERT_TRUE(WaitUntil([&] { return CountEvents(*receiver, "start", "cast") == 2; }, kLongWait))
        << AppOutput();
    StopApp();
    EXPECT_EQ(CountEvents(*receiver, "frame", "\"name\":\"STOP "), 2u);
}

// Without a mouse: Shift+Tab from nowhere reaches the address box (the end of
// the Tab order), Enter casts, and while casting (the box is disabled then)
// Shift+Tab rings the last drawn target, Stop casting, which Space presses.
TEST_F(WindowTest, KeyboardAloneCastsAndStops) {
    auto receiver = StartReceiver("127.0.12.2");
    WritePreferences(kEnglish);
    StartApp();
    const PageFrame home = RenderPage({.page = Page::kHome, .english = true});
    WaitForAddressBox(home);
    PressKeys(window(), "shift+Tab");
    TypeText(window(), "127.0.12.2");
    PressKeys(window(), "Return");
    ASSERT_TRUE(receiver->WaitForEvent("start", "cast", kLongWait)) << AppOutput();
    WaitForCastingPage(window());
    PressKeys(window(), "shift+Tab");
    PressKeys(window(), "space");
    ASSERT_TRUE(receiver->WaitForEvent("frame", "\"name\":\"STOP ", kLongWait)) << AppOutput();
    StopApp();
}

TEST_F(WindowTest, SettingsSwitchesTheLanguageAtOnce) {
    WritePreferences(kChinese);
    StartApp();
    const Screenshot chinese_home = RenderPage({.page = Page::kHome, .english = false}).image;
    const PageFrame chinese = RenderPage({.page = Page::kSettings, .english = false});
    const PageFrame english = RenderPage({.page = Page::kSettings, .english = true});
    Click(window(), kSettingsRailX, kSettingsRailY);
    Screenshot shot;
    ASSERT_TRUE(WaitUntil(
        [&] {
            shot = Capture(window());
            return DifferingPixels(shot, chinese.image) < DifferingPixels(shot, chinese_home);
        },
        kLongWait))
        << "Settings did not open";

    ClickTarget(chinese, kEnglishSegment);
    EXPECT_TRUE(WaitUntil(
        [&] { return ReadFileBytes(DataFile("legacy-preferences.txt")) == "1 0 1 1 0 2\r\n"; },
        kLongWait))
        << ReadFileBytes(DataFile("legacy-preferences.txt"));
    // The whole page is redrawn in English, the selector included.
    EXPECT_TRUE(WaitUntil(
        [&] {
            shot = Capture(window());
            return DifferingPixels(shot, english.image) < DifferingPixels(shot, chinese.image);
        },
        kLongWait))
        << "the page still shows Chinese";
    StopApp();
}

TEST_F(WindowTest, DocumentGoesThroughTheFileChooser) {
    auto receiver = StartReceiver("127.0.12.3");
    const std::string document = work_dir() + "/minutes.txt";
    std::string bytes;
    for (int line = 0; line < 200; ++line) {
        bytes += "Minutes, line " + std::to_string(line) + "\n";
    }
    std::ofstream(document, std::ios::binary) << bytes;
    WritePreferences(kEnglish);
    StartApp();
    const PageFrame home = RenderPage({.page = Page::kHome, .english = true});
    ClickAddressBox(home);
    TypeText(window(), "127.0.12.3");
    ClickTarget(home, kSendDocument);
    const std::optional<std::string> chooser = WaitForWindow("^Send document$", kLongWait);
    ASSERT_TRUE(chooser) << "no file chooser:\n" << AppOutput();
    PressKeys(*chooser, "ctrl+l");
    TypeText(*chooser, document);
    PressKeys(*chooser, "Return");
    ASSERT_TRUE(receiver->WaitForEvent("content_result", "\"stage\":\"complete\"", kLongWait))
        << AppOutput();
    EXPECT_EQ(CountEvents(*receiver, "content_result", "\"code\":0,\"stage\":\"complete\""), 1u);
    EXPECT_EQ(ReadFileBytes(receiver->inbox_dir() + "/minutes.txt"), bytes);
    StopApp();
}

// A private session bus: the only one the two starts can meet on.
class SessionBus {
  public:
    explicit SessionBus(const std::string& folder) : socket_(folder + "/bus") {
        std::string address = "--address=unix:path=" + socket_;
        std::vector<std::string> args = {"dbus-daemon", "--session", "--nofork", address};
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
    }
    ~SessionBus() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    bool started() const { return pid_ > 0; }
    bool WaitReady() const {
        return pid_ > 0 && WaitUntil([&] { return std::filesystem::exists(socket_); }, kLongWait);
    }
    std::string address() const { return "unix:path=" + socket_; }

  private:
    std::string socket_;
    pid_t pid_ = -1;
};

TEST_F(WindowTest, SecondStartBringsBackTheOpenWindow) {
    SessionBus bus(work_dir());
    if (!bus.started()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    ASSERT_TRUE(bus.WaitReady()) << "dbus-daemon did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    WritePreferences(kEnglish);
    StartApp();
    AppProcess second({}, work_dir() + "/second.log");
    const std::optional<int> status = second.Wait(kLongWait);
    ASSERT_TRUE(status) << "the second start kept running:\n" << second.Output();
    EXPECT_EQ(*status, 0) << second.Output();
    EXPECT_EQ(VisibleWindows("^Quillora$").size(), 1u);
    StopApp();
}

}  // namespace
}  // namespace nimbrel::window_testing
