/*
 * Checks where the data folder is placed for different environments and how a folder that cannot
 * be created is reported. The parameterised test sets the three variables from a FolderCase and
 * expects DataFolder to choose and create the right folder. The fallback test removes the home
 * variables, and the last test puts a file in the folder's place.
 */
#include "base/data_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <string>

#include "temp_home.h"

namespace nimbrel {
namespace {

using Env = std::optional<std::string>;

struct FolderCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char* label;
    Env xdg_data_home;  // relative to the test root when set and not starting with '/'
    Env home;
    Env tmpdir;
    const char* expected;  // relative to the test root
};

// GoogleTest finds this by argument lookup and prints the label in its messages instead of the
// bytes of the struct.
void PrintTo(const FolderCase& c, std::ostream* out) {
    *out << c.label;
}

class DataFolderTest : public test::TempHomeTest, public ::testing::WithParamInterface<FolderCase> {
  protected:
    // Places a value below the test root, so "data" becomes an absolute path ending in /data. An
    // unset or empty value passes through unchanged, as does one starting with "rel", because
    // those are the very conditions some cases test.
    Env Rooted(const Env& value) {
        if (!value || value->empty() || value->starts_with("rel")) {
            return value;
        }
        return (root() / *value).string();
    }
};

TEST_P(DataFolderTest, FollowsTheXdgLookupOrderAndCreatesTheFolder) {
    const FolderCase& c = GetParam();
    SetEnv("XDG_DATA_HOME", Rooted(c.xdg_data_home));
    SetEnv("HOME", Rooted(c.home));
    SetEnv("TMPDIR", Rooted(c.tmpdir));

    const std::filesystem::path folder = DataFolder();

    EXPECT_EQ(folder, root() / c.expected);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

// An empty or relative XDG_DATA_HOME must have the same effect as an unset one: the lookup moves
// on to HOME.
INSTANTIATE_TEST_SUITE_P(
    Lookup, DataFolderTest,
    ::testing::Values(FolderCase{"xdg", "data", "home", "tmp", "data/Quillora"},
                      FolderCase{"home", std::nullopt, "home", "tmp", "home/.local/share/Quillora"},
                      FolderCase{"emptyXdg", "", "home", "tmp", "home/.local/share/Quillora"},
                      FolderCase{"relativeXdg", "relative/data", "home", "tmp",
                                 "home/.local/share/Quillora"}),
    [](const auto& info) { return std::string(info.param.label); });

class StorageFallbackTest : public test::TempHomeTest {};

// Another local user could create a folder in /tmp first and so choose the
// pinned receivers: without XDG_DATA_HOME and HOME the home folder comes from
// the password database instead.
TEST_F(StorageFallbackTest, WithoutHomeTheAccountsHomeFolderNeverTheTemporaryOne) {
    SetEnv("XDG_DATA_HOME", std::nullopt);
    SetEnv("HOME", std::nullopt);
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);

    // The expected path lies in the account's real home folder, outside the test root, so the test
    // compares it and writes nothing there itself.
    EXPECT_EQ(ResolveDataFolder(),
              std::filesystem::path(user->pw_dir) / ".local" / "share" / "Quillora");
    EXPECT_FALSE(std::filesystem::exists(root() / "tmp"));
}

class DataFolderProblemTest : public test::TempHomeTest {};

TEST_F(DataFolderProblemTest, NamesAFolderThatCannotBeCreated) {
    // The normal state comes first: no problem is reported and the folder exists, so the later
    // failure can only come from the file put in its place.
    EXPECT_EQ(DataFolderProblem(), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_directory(data_folder()));

    std::filesystem::remove_all(data_folder());
    WriteFile(data_folder(), "a file where the folder should be");
    const std::optional<std::string> problem = DataFolderProblem();
    ASSERT_TRUE(problem.has_value());
    // Only the beginning is compared; the reason after the colon is left open, and the whole
    // message is printed if the check fails.
    EXPECT_TRUE(problem->starts_with("cannot create " + data_folder().string() + ": ")) << *problem;
}

}  // namespace
}  // namespace nimbrel
