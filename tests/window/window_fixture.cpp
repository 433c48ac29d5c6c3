#include "window_fixture.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../support/thread_sanitizer.h"
#include "palette_pixels.h"

namespace nimbrel::window_testing {
namespace {

constexpr int kDrawingWidth = 1100;
constexpr int kDrawingHeight = 760;

std::string Directory(const std::string& path) {
    std::filesystem::create_directories(path);
    chmod(path.c_str(), 0700);
    return path;
}

}  // namespace

void WindowTest::SetUp() {
    if (testing::UnderThreadSanitizer()) {
        // GTK and GLib hand work between their threads with futex-based locks
        // that ThreadSanitizer cannot see: a sanitized quillora reports races
        // inside libgtk-4 and libgobject on every run.
        GTEST_SKIP() << "GTK's own threads are not visible to ThreadSanitizer";
    }
    xvfb_ = std::make_unique<testing::XvfbServer>(kScreenWidth, kScreenHeight);
    if (!xvfb_->running()) {
        GTEST_SKIP() << "Xvfb could not be started";
    }
    work_dir_ = receiver::testing::MakeTempDir();
    // Everything the program and GTK keep goes to folders of this test.
    setenv("HOME", Directory(work_dir_ + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", Directory(work_dir_ + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", Directory(work_dir_ + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", Directory(work_dir_ + "/cache").c_str(), 1);
    setenv("XDG_STATE_HOME", Directory(work_dir_ + "/state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", Directory(work_dir_ + "/runtime").c_str(), 1);
    // No session bus unless a test starts one: another test's program must
    // never be taken for this one's first instance.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    // Software GL on two loaded cores is slow; GTK's Cairo renderer is not.
    setenv("GSK_RENDERER", "cairo", 1);
    setenv("GTK_A11Y", "none", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    // The file chooser keeps its settings in memory, not in a dconf it cannot reach.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    Directory(work_dir_ + "/data/Quillora");
}

void WindowTest::TearDown() {
    if (app_ != nullptr && !app_->Wait(std::chrono::milliseconds(0))) {
        app_->Signal(SIGTERM);
        app_->Wait(kLongWait);
    }
    app_.reset();
    if (!work_dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(work_dir_, ignored);
    }
}

void WindowTest::WritePreferences(int language) {
    std::ofstream(DataFile("legacy-preferences.txt"), std::ios::binary)
        << "1 0 1 1 0 " << language << "\r\n";
}

std::string WindowTest::DataFile(const std::string& name) const {
    return work_dir_ + "/data/Quillora/" + name;
}

std::unique_ptr<ReceiverProcess> WindowTest::StartReceiver(const std::string& address) {
    return std::make_unique<ReceiverProcess>(
        address, std::vector<std::string>{"--cast-port", "48210", "--tls-port", "48211",
                                          "--control-port", "48212", "--discovery-port", "0"});
}

void WindowTest::StartApp() {
    app_ = std::make_unique<AppProcess>(std::vector<std::string>{}, work_dir_ + "/quillora.log");
    const std::optional<std::string> found = WaitForWindow("^Quillora$", kLongWait);
    ASSERT_TRUE(found) << "no window appeared:\n" << AppOutput();
    window_ = *found;
    // The first frame: the background where nothing else is drawn.
    Screenshot shot;
    ASSERT_TRUE(WaitUntil(
        [&] {
            shot = Capture(window_);
            return shot.At(kDrawingWidth - 10, 10) == kBackground;
        },
        kLongWait))
        << "the window never showed its background:\n"
        << AppOutput();
    ASSERT_EQ(shot.width, kDrawingWidth) << "the window is not at its default size";
    ASSERT_EQ(shot.height, kDrawingHeight) << "the window is not at its default size";
}

void WindowTest::ClickAddressBox(const PageFrame& home) {
    WaitForAddressBox(home);
    Click(window_, static_cast<int>(home.address_box.left) + 20,
          static_cast<int>(home.address_box.CentreY()));
}

void WindowTest::WaitForAddressBox(const PageFrame& home) {
    ASSERT_TRUE(home.address_box_visible);
    const Rect& box = home.address_box;
    const int middle_y = static_cast<int>(box.CentreY());
    // The field around the box is white only while the program takes input,
    // and the placeholder's grey text shows that the entry is in place.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const Screenshot shot = Capture(window_);
            if (!(shot.At(static_cast<int>(box.left) - 5, middle_y) == kWhite)) {
                return false;
            }
            for (int x = static_cast<int>(box.left); x < static_cast<int>(box.right); ++x) {
                if (!(shot.At(x, middle_y) == kWhite)) {
                    return true;
                }
            }
            return false;
        },
        kLongWait))
        << "the address box never became usable:\n"
        << AppOutput();
}

void WindowTest::ClickTarget(const PageFrame& frame, std::uint32_t id) {
    const auto target = frame.targets.find(id);
    ASSERT_NE(target, frame.targets.end()) << "the page draws no target " << id;
    Click(window_, static_cast<int>(target->second.CentreX()),
          static_cast<int>(target->second.CentreY()));
}

void WindowTest::StopApp() {
    app_->Signal(SIGTERM);
    const std::optional<int> status = app_->Wait(kLongWait);
    ASSERT_TRUE(status) << "quillora did not end:\n" << AppOutput();
    EXPECT_EQ(*status, 0) << AppOutput();
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace nimbrel::window_testing
