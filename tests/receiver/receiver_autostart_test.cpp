// --install-autostart: the entry GLib reads at login starts the receiver with
// its full-screen window, whatever the program's path holds.
#include "receiver_autostart.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "receiver_process.h"

namespace nimbrel::receiver {
namespace {

TEST(InstallReceiverAutostart, EntryStartsTheShowingReceiver) {
    const std::string root = testing::MakeTempDir();
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    // GLib refuses an entry whose program does not exist.
    const std::string program = root + "/a b/quillora-receiver";
    std::filesystem::create_directories(root + "/a b");
    std::ofstream(program) << "#!/bin/sh\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const std::vector<std::string> options = {"--name", "Room \"4\" `$HOME\\"};
    const std::filesystem::path entry = InstallReceiverAutostart(program, options);
    ASSERT_EQ(entry, std::filesystem::path(root) / "config/autostart/quillora-receiver.desktop");

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr);
    gchar** argv = nullptr;
    gint argc = 0;
    ASSERT_TRUE(
        g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), &argc, &argv, nullptr));
    // GLib's reading of Exec, unquoted as a shell would.
    ASSERT_EQ(argc, 5);
    EXPECT_EQ(std::string(argv[0]), program);
    EXPECT_EQ(std::string(argv[1]), "--show");
    EXPECT_EQ(std::string(argv[2]), "--fullscreen");
    EXPECT_EQ(std::string(argv[3]), options[0]);
    EXPECT_EQ(std::string(argv[4]), options[1]);
    g_strfreev(argv);
    g_object_unref(info);

    EXPECT_TRUE(InstallReceiverAutostart("relative/quillora-receiver").empty());
    EXPECT_TRUE(InstallReceiverAutostart(program, {"--name", "100% room"}).empty());
    unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace nimbrel::receiver
