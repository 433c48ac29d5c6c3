#include "app/autostart.h"

#include <glib.h>

#include <memory>
#include <string>

#include "temp_home.h"

namespace nimbrel {
namespace {

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
struct KeyFileDeleter {
    void operator()(GKeyFile* f) const { g_key_file_free(f); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

// What a desktop environment makes of the entry's Exec key: the key-file
// string is unescaped, split into arguments like a shell command line, and
// the field code "%%" in each argument becomes "%". Any other field code fails
// the test, since our entry must carry none.
std::vector<std::string> ParseExec(const std::filesystem::path& entry_path, std::string* name,
                                   std::string* enabled) {
    std::unique_ptr<GKeyFile, KeyFileDeleter> file(g_key_file_new());
    GError* error = nullptr;
    if (!g_key_file_load_from_file(file.get(), entry_path.c_str(), G_KEY_FILE_NONE, &error)) {
        ADD_FAILURE() << "key file: " << error->message;
        g_error_free(error);
        return {};
    }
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

class AutostartPathTest : public AutostartTest,
                          public ::testing::WithParamInterface<const char*> {};

TEST_P(AutostartPathTest, ExecStartsExactlyTheProgramPath) {
    const std::string program = GetParam();

    ASSERT_TRUE(SetAutostart(true, program));

    std::string name;
    std::string enabled;
    const std::vector<std::string> args = ParseExec(entry_path(), &name, &enabled);
    EXPECT_EQ(args, std::vector<std::string>{program});
    EXPECT_EQ(name, "Quillora Portable");
    EXPECT_EQ(enabled, "true");
}

INSTANTIATE_TEST_SUITE_P(Paths, AutostartPathTest,
                         ::testing::Values("/usr/bin/quillora", "/home/ann/My Apps/quillora",
                                           "/opt/it's \"quoted\"/quillora",
                                           "/opt/back\\slash\\n/quillora",
                                           "/opt/100% sure/q %f %%u",
                                           "/opt/$HOME/`id`;rm -rf ~ &/q",
                                           "/opt/tab\there/new\nline\r/q", "/opt/投屏/quillora",
                                           "/opt/#hash/=equals/[group]/q"));

TEST_F(AutostartTest, DisableRemovesTheEntryAndSucceedsWhenItIsMissing) {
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
    WriteFile(root() / "config", "a file where the config folder should be");
    EXPECT_FALSE(SetAutostart(true, "/usr/bin/quillora"));
}

TEST_F(AutostartTest, RefusesPathsNoEntryCanHold) {
    EXPECT_FALSE(SetAutostart(true, "relative/quillora"));
    EXPECT_FALSE(SetAutostart(true, "/opt/\xff\xfe/quillora"));
    EXPECT_FALSE(std::filesystem::exists(entry_path()));
}

TEST_F(AutostartTest, UsesThisProgramsOwnPath) {
    ASSERT_TRUE(SetAutostart(true));
    std::string name;
    std::string enabled;
    EXPECT_EQ(ParseExec(entry_path(), &name, &enabled),
              std::vector<std::string>{std::filesystem::read_symlink("/proc/self/exe").string()});
}

}  // namespace
}  // namespace nimbrel
