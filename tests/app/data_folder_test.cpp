#include "app/data_folder.h"

#include <optional>
#include <ostream>
#include <string>

#include "app/history.h"
#include "app/preferences.h"
#include "temp_home.h"

namespace nimbrel {
namespace {

using Env = std::optional<std::string>;

struct FolderCase {
    const char* label;
    Env xdg_data_home;  // relative to the test root when set and not starting with '/'
    Env home;
    Env tmpdir;
    const char* expected;  // relative to the test root
};

void PrintTo(const FolderCase& c, std::ostream* out) {
    *out << c.label;
}

class DataFolderTest : public test::TempHomeTest, public ::testing::WithParamInterface<FolderCase> {
  protected:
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

INSTANTIATE_TEST_SUITE_P(
    Lookup, DataFolderTest,
    ::testing::Values(FolderCase{"xdg", "data", "home", "tmp", "data/Quillora"},
                      FolderCase{"home", std::nullopt, "home", "tmp", "home/.local/share/Quillora"},
                      FolderCase{"emptyXdg", "", "home", "tmp", "home/.local/share/Quillora"},
                      FolderCase{"relativeXdg", "relative/data", "home", "tmp",
                                 "home/.local/share/Quillora"},
                      FolderCase{"tmpdir", std::nullopt, std::nullopt, "tmp", "tmp/Quillora"}),
    [](const auto& info) { return std::string(info.param.label); });

class StorageFallbackTest : public test::TempHomeTest {};

TEST_F(StorageFallbackTest, BothFilesGoBelowTheTemporaryFolderWithoutHome) {
    SetEnv("XDG_DATA_HOME", std::nullopt);
    SetEnv("HOME", std::nullopt);

    Preferences prefs;
    prefs.language = 2;
    SavePreferences(prefs);
    SaveHistory({HistoryEntry{"Room", "10.0.0.2", 48210, 0, "2026-01-02 03:04"}});

    EXPECT_TRUE(std::filesystem::exists(root() / "tmp/Quillora/legacy-preferences.txt"));
    EXPECT_TRUE(std::filesystem::exists(root() / "tmp/Quillora/legacy-history.tsv"));
}

}  // namespace
}  // namespace nimbrel
