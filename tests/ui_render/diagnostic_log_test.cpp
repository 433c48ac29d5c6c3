// The exported log: its exact lines, and where it goes.
#include "ui/diagnostic_log.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "temp_folder.h"
#include "ui/app.h"
#include "ui/system_info.h"
#include "ui/ui_strings.h"

namespace nimbrel {
namespace {

// The plain port is fixed at 48210. A tls_port of 0 and an empty fingerprint give the "tls=0 (no
// fingerprint)" form of the log line.
LinkTarget Receiver(const char* name, const char* host, std::uint16_t tls_port,
                    const char* fingerprint) {
    LinkTarget receiver;
    receiver.name = name;
    receiver.host = host;
    receiver.port = 48210;
    receiver.tls_port = tls_port;
    receiver.fingerprint = fingerprint;
    return receiver;
}

// An App as the window has it while casting to one of two listed receivers.
void FillFixture(App& app) {
    app.fallback_status.kind = StatusKind::kCasting;
    app.fallback_status.text = "Casting to Meeting Room 2 (TLS, certificate pinned, fast capture)";
    // One receiver has a TLS port and a fingerprint and the other has neither, so both forms of
    // the line are covered.
    app.fallback_status.receivers = {Receiver("Meeting Room 2", "10.0.0.5", 48215, "abc"),
                                     Receiver("Lobby", "lobby.local", 0, "")};
    app.fallback_status.displays = {
        {.index = 0, .device_name = "DP-1", .width = 1920, .height = 1080},
        {.index = 1, .device_name = "HDMI-1", .width = 1080, .height = 1920}};
    app.preferences = {.quality = 2,
                       .audio = false,
                       .touch_control = true,
                       .reconnect = false,
                       .autostart = true,
                       .language = 2};
    // Three default entries are enough, because the log gives only their number.
    app.history.resize(3);
}

TEST(DiagnosticLogTest, LinesEndInCrLfAndNameTheCaptureTheDiagnosticsPageNames) {
    // These lines are the same in every case, as only the capture line varies. The 4 after
    // "State:" is the numeric value of kCasting, and autostart, though set in the fixture, has no
    // place in the preferences line.
    const std::string rest =
        "State: 4 Casting to Meeting Room 2 (TLS, certificate pinned, fast capture)\r\n"
        "Receiver: Meeting Room 2 10.0.0.5 port=48210 tls=48215 (fingerprint)\r\n"
        "Receiver: Lobby lobby.local port=48210 tls=0 (no fingerprint)\r\n"
        "Display: 0 DP-1 1920x1080\r\n"
        "Display: 1 HDMI-1 1080x1920\r\n"
        "Preferences: quality=2 audio=0 touch=1 reconnect=0 language=2\r\n"
        "History entries: 3\r\n";
    // The system line depends on the machine, so it is taken from the function itself and not
    // written out.
    const std::string head = "Quillora portable 0.3.0\r\nSystem: " + SystemVersionText() + "\r\n";
    struct CaptureCase {
        DesktopSession session;
        std::optional<bool> supported;
        std::string capture;
    };
    // On X11 an unknown result (nullopt) reads like a supported one; only a definite false names
    // plain GetImage.
    const CaptureCase cases[] = {
        {DesktopSession::kX11, std::nullopt,
         "Capture: X11 shared-memory fast capture (GetImage fallback)\r\n"},
        {DesktopSession::kX11, true,
         "Capture: X11 shared-memory fast capture (GetImage fallback)\r\n"},
        {DesktopSession::kX11, false, "Capture: X11 GetImage\r\n"},
        // Xwayland's extensions say nothing about how a Wayland desktop is shared.
        {DesktopSession::kWayland, true, "Capture: Desktop portal screen sharing (PipeWire)\r\n"},
    };
    for (const auto& [session, supported, capture] : cases) {
        App app;
        FillFixture(app);
        app.desktop_session = session;
        app.fast_capture_supported = supported;
        // Comparing the whole text also checks the order of the lines and each line ending.
        EXPECT_EQ(DiagnosticLogText(app), head + capture + rest);
    }
}

// Binary mode keeps the CR LF pairs as they are on disk. A file that cannot be opened gives an
// empty string.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(DiagnosticLogTest, ExportGoesToTheDocumentsFolderAndSaysWhere) {
    // The test home's user-dirs.dirs names "Papers" as the documents folder.
    ASSERT_EQ(std::filesystem::path(g_get_user_config_dir()), test::TestHome() / "config");
    const std::filesystem::path logs = test::TestHome() / "Papers" / "Quillora" / "Logs";
    ASSERT_EQ(DiagnosticLogFolder(), logs);

    App app;
    FillFixture(app);
    ExportDiagnosticLog(app);
    ASSERT_TRUE(std::filesystem::is_directory(logs));
    std::vector<std::filesystem::path> files(std::filesystem::directory_iterator(logs), {});
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    // The time of the export varies, so only the prefix, the ending and the length are checked;
    // the sample name stands for a stamp of 15 characters such as 20261110-210500.
    EXPECT_TRUE(name.starts_with("Quillora-portable-") && name.ends_with(".txt") &&
                name.size() == std::string("Quillora-portable-20261110-210500.txt").size())
        << name;
    EXPECT_EQ(ReadFile(files[0]), DiagnosticLogText(app));
    EXPECT_EQ(app.export_message, std::string(UiString(62)) + files[0].string());

    // A file where the folder should be: the export fails and says so.
    std::filesystem::remove_all(logs);
    // remove_all takes away Logs but not its parent, so a file of that name can be created. The
    // temporary stream closes at the end of the statement, before the export runs.
    std::ofstream(logs) << "not a folder";
    ExportDiagnosticLog(app);
    EXPECT_EQ(app.export_message, UiString(63));
}

}  // namespace
}  // namespace nimbrel
