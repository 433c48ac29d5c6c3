/*
 * Checks that SetAutostart writes a desktop entry that starts exactly the given program, and that
 * it removes or refuses entries correctly. The path tests run over a list of awkward paths in two
 * ways: ParseExec decodes the written entry step by step for comparison with ExpectedExecArgs, and
 * GLib itself launches the entry with a script standing at that path. The remaining tests cover
 * removal, the fallback folder, failures and the default program path. The entries are written
 * below the fixture's root(), and the tests steer the code through environment variables.
 */
#include "app/autostart.h"

#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "temp_home.h"

namespace nimbrel {
namespace {

// These deleters give each kind of GLib object its matching release function, so the early returns
// in the tests leak nothing.
struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
struct KeyFileDeleter {
    void operator()(GKeyFile* f) const { g_key_file_free(f); }
};
struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

// What a desktop environment makes of the entry's Exec key: the key-file
// string is unescaped, split into arguments like a shell command line, and
// the field code "%%" in each argument becomes "%". Any other field code fails
// the test, since our entry must carry none.
std::vector<std::string> ParseExec(const std::filesystem::path& entry_path, std::string* name,
                                   std::string* enabled) {
    std::unique_ptr<GKeyFile, KeyFileDeleter> file(g_key_file_new());
    // GLib requires an error variable to be null before a call, and fills it in only on failure.
    GError* error = nullptr;
    if (!g_key_file_load_from_file(file.get(), entry_path.c_str(), G_KEY_FILE_NONE, &error)) {
        // ADD_FAILURE is used because the ASSERT macros cannot return from a function with a
        // result. The caller goes on with an empty list, which then fails its comparison too.
        ADD_FAILURE() << "key file: " << error->message;
        g_error_free(error);
        return {};
    }
    // Reading the value as a string undoes the key file's own escapes, such as a doubled
    // backslash; the quoting for the command line is still in place afterwards.
    GCharPtr exec(g_key_file_get_string(file.get(), "Desktop Entry", "Exec", nullptr));
    GCharPtr name_value(g_key_file_get_string(file.get(), "Desktop Entry", "Name", nullptr));
    GCharPtr enabled_value(
        g_key_file_get_string(file.get(), "Desktop Entry", "X-GNOME-Autostart-enabled", nullptr));
    *name = name_value ? name_value.get() : "";
    *enabled = enabled_value ? enabled_value.get() : "";
    if (!exec) {
        ADD_FAILURE() << "no Exec key";
        return {};
    }
    gchar** argv = nullptr;
    // Removes the second layer, the shell-style quotes and backslashes, without expanding
    // variables or running anything. The resulting array ends with a null pointer.
    if (!g_shell_parse_argv(exec.get(), nullptr, &argv, &error)) {
        ADD_FAILURE() << "Exec does not parse: " << error->message;
        g_error_free(error);
        return {};
    }
    std::vector<std::string> args;
    for (gchar** arg = argv; *arg != nullptr; ++arg) {
        std::string expanded;
        for (const char* c = *arg; *c != '\0'; ++c) {
            if (*c == '%') {
                EXPECT_EQ(c[1], '%') << "unexpected field code in " << *arg;
                // Steps onto the second percent sign of the pair, which is then appended once:
                // "50%%" becomes "50%", and "%%%%u" becomes "%%u".
                ++c;
            }
            expanded += *c;
        }
        args.push_back(expanded);
    }
    g_strfreev(argv);
    return args;
}

class AutostartTest : public test::TempHomeTest {
  protected:
    std::filesystem::path entry_path() const {
        return root() / "config/autostart/quillora-portable.desktop";
    }
};

// Joins the fixture with a path parameter, so each TEST_P below runs once for every path in the
// list.
class AutostartPathTest : public AutostartTest,
                          public ::testing::WithParamInterface<const char*> {};

// The arguments Exec must hold: the path alone, or for a path with "%" the
// shell that runs it, since GLib refuses "%%" in the first word. Older entries
// hold the plain form, so it must not change for other paths.
std::vector<std::string> ExpectedExecArgs(const std::string& program) {
    if (program.find('%') == std::string::npos) {
        return {program};
    }
    // After -c and its command the shell takes the next argument as $0. The path thus never
    // becomes part of the script text, the quotes keep it in one piece, and exec replaces the
    // shell with the program.
    return {"/bin/sh", "-c", "exec \"$0\"", program};
}

TEST_P(AutostartPathTest, ExecStartsExactlyTheProgramPath) {
    const std::string program = GetParam();

    ASSERT_TRUE(SetAutostart(true, program));

    std::string name;
    std::string enabled;
    const std::vector<std::string> args = ParseExec(entry_path(), &name, &enabled);
    EXPECT_EQ(args, ExpectedExecArgs(program));
    EXPECT_EQ(name, "Quillora Portable");
    EXPECT_EQ(enabled, "true");
}

// Starts the entry the way GNOME starts autostart entries. The program is a
// script at that exact path which leaves a marker holding its argument count.
TEST_P(AutostartPathTest, GLibLaunchesTheProgramAtThatPath) {
    // Joined as strings because the parameter is an absolute path, and the path operator / would
    // drop root() in its favour. "/usr/bin/quillora" ends up as programs/usr/bin/quillora below
    // the root.
    const std::filesystem::path program = root().string() + "/programs" + GetParam();
    const std::filesystem::path marker = root() / "marker";
    // The count goes to a ".part" file that is then renamed, so the marker appears complete and
    // the waiting loop cannot read it while it is still empty.
    WriteFile(program,
              "#!/bin/sh\n"
              "printf '%s' \"$#\" > \"$AUTOSTART_MARKER.part\"\n"
              "mv \"$AUTOSTART_MARKER.part\" \"$AUTOSTART_MARKER\"\n");
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    SetEnv("AUTOSTART_MARKER", marker.string());
    // GLib announces launches on the session bus; keep it off any real one.
    SetEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root() / "no-bus").string());

    ASSERT_TRUE(SetAutostart(true, program));

    // GLib gives null for an entry whose Exec program it cannot find, so the script must already
    // be in place here.
    std::unique_ptr<GDesktopAppInfo, ObjectDeleter> info(
        g_desktop_app_info_new_from_filename(entry_path().c_str()));
    ASSERT_NE(info, nullptr) << "GLib refuses the entry:\n" << ReadFile(entry_path());
    GError* error = nullptr;
    if (!g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, &error)) {
        ADD_FAILURE() << "launch: " << error->message;
        g_error_free(error);
        return;
    }
    // The launch returns without waiting for the program, so the marker is polled every 10 ms for
    // at most 10 seconds. The steady clock keeps that limit independent of changes to the system
    // time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(marker)) << "the program did not start";
    EXPECT_EQ(ReadFile(marker), "0") << "arguments passed to the program";
}

// Each path strains some layer of the encoding: spaces and quotes the argument splitting, "$",
// backquotes and ";" the shell, "#", "=" and brackets the key file syntax. "back\\slash\\n" holds
// a real backslash before an n, while "new\nline" holds a real line break, and the two must not be
// confused. The two paths with "%" take the /bin/sh form.
INSTANTIATE_TEST_SUITE_P(Paths, AutostartPathTest,
                         ::testing::Values("/usr/bin/quillora", "/home/ann/My Apps/quillora",
                                           "/opt/it's \"quoted\"/quillora",
                                           "/opt/back\\slash\\n/quillora",
                                           "/opt/100% sure/q %f %%u", "/opt/a=b/50%/q",
                                           "/opt/$HOME/`id`;rm -rf ~ &/q",
                                           "/opt/tab\there/new\nline\r/q", "/opt/投屏/quillora",
                                           "/opt/#hash/=equals/[group]/q"));

TEST_F(AutostartTest, DisableRemovesTheEntryAndSucceedsWhenItIsMissing) {
    // No entry exists yet, so this covers disabling what was never enabled; the last call repeats
    // it after a removal.
    EXPECT_TRUE(SetAutostart(false, "/usr/bin/quillora"));

    ASSERT_TRUE(SetAutostart(true, "/usr/bin/quillora"));
    ASSERT_TRUE(std::filesystem::exists(entry_path()));
    EXPECT_TRUE(SetAutostart(false, "/usr/bin/quillora"));
    EXPECT_FALSE(std::filesystem::exists(entry_path()));
    EXPECT_TRUE(SetAutostart(false, "/usr/bin/quillora"));
}

TEST_F(AutostartTest, FallsBackToTheConfigFolderInHome) {
    SetEnv("XDG_CONFIG_HOME", std::nullopt);
    ASSERT_TRUE(SetAutostart(true, "/usr/bin/quillora"));
    EXPECT_TRUE(
        std::filesystem::exists(root() / "home/.config/autostart/quillora-portable.desktop"));
}

TEST_F(AutostartTest, ReportsAFolderThatCannotBeWritten) {
    // A regular file in the folder's place makes creating anything below it fail even for root,
    // whom permission bits would not stop.
    WriteFile(root() / "config", "a file where the config folder should be");
    EXPECT_FALSE(SetAutostart(true, "/usr/bin/quillora"));
}

TEST_F(AutostartTest, RefusesPathsNoEntryCanHold) {
    EXPECT_FALSE(SetAutostart(true, "relative/quillora"));
    // The bytes 0xff and 0xfe never occur in UTF-8, the encoding a desktop entry has to use.
    EXPECT_FALSE(SetAutostart(true, "/opt/\xff\xfe/quillora"));
    EXPECT_FALSE(std::filesystem::exists(entry_path()));
}

// Without a path argument the entry must name the running executable, here the test binary, which
// Linux exposes as the link /proc/self/exe.
TEST_F(AutostartTest, UsesThisProgramsOwnPath) {
    ASSERT_TRUE(SetAutostart(true));
    std::string name;
    std::string enabled;
    EXPECT_EQ(ParseExec(entry_path(), &name, &enabled),
              ExpectedExecArgs(std::filesystem::read_symlink("/proc/self/exe").string()));
}

}  // namespace
}  // namespace nimbrel
