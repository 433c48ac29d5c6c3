/*
 * Checks how the one-line preferences file is read and written, each test in its own temporary
 * data folder. Reading is lenient: the table feeds in missing, short, damaged and out-of-range
 * files and expects usable settings from each. Saving is strict: the tests compare the exact
 * bytes, then load them back.
 */
#include "app/preferences.h"

#include <optional>
#include <ostream>
#include <string>

#include "temp_home.h"

namespace nimbrel {
namespace {

// The arguments stand in the order of the numbers in the file, so Make(2, false, true, false,
// true, 2) matches "2 0 1 0 1 2".
Preferences Make(uint8_t quality, bool audio, bool touch, bool reconnect, bool autostart,
                 int32_t language) {
    return Preferences{quality, audio, touch, reconnect, autostart, language};
}

struct LoadCase {
    const char* label;
    std::optional<std::string> file;  // nullopt: no file at all
    Preferences expected;
};

void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.label;
}

class LoadPreferencesTest : public test::TempHomeTest,
                            public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadPreferencesTest, ReadsLeniently) {
    const LoadCase& c = GetParam();
    if (c.file) {
        WriteFile(data_folder() / "legacy-preferences.txt", *c.file);
    }
    EXPECT_EQ(LoadPreferences(), c.expected);
}

// Written out as values, so the expectations do not move along with a change to the defaults in
// Preferences.
const Preferences kDefaults = Make(1, true, true, true, false, 0);

// Reading stops at the first thing that is not a number, and later fields keep their defaults: "2
// 0 0" sets quality, audio and touch only. With fewer than two numbers even the first is dropped,
// so "2" gives plain defaults. A number out of range resets just its own field, as 7 for the
// quality does.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadPreferencesTest,
    ::testing::Values(
        LoadCase{"missingFile", std::nullopt, kDefaults}, LoadCase{"emptyFile", "", kDefaults},
        LoadCase{"onlyOneNumber", "2", kDefaults},
        LoadCase{"secondNotANumber", "2 x 0 0 1 2", kDefaults},
        LoadCase{"allChangedWithCrLf", "0 0 0 0 1 2\r\n", Make(0, false, false, false, true, 2)},
        LoadCase{"outOfRangeQualityAndLanguage", "7 1 1 1 0 9",
                 Make(1, true, true, true, false, 0)},
        LoadCase{"negativeQualityIsOutOfRange", "-1 1 1 1 0 -1", kDefaults},
        LoadCase{"anyNonZeroFlagIsOn", "2 5 -3 7 9 1", Make(2, true, true, true, true, 1)},
        LoadCase{"truncatedAfterTouch", "2 0 0", Make(2, false, false, true, false, 0)},
        LoadCase{"garbageStopsLaterFields", "0 1 0 junk 1 2", Make(0, true, false, true, false, 0)},
        LoadCase{"newlinesAsSeparators", "1\n0\r\n1\t1 1 2", Make(1, false, true, true, true, 2)}),
    [](const auto& info) { return std::string(info.param.label); });

class SavePreferencesTest : public test::TempHomeTest {};

TEST_F(SavePreferencesTest, WritesOneCrLfLineAndReadsItBack) {
    ASSERT_TRUE(SavePreferences(Preferences{}));
    EXPECT_EQ(ReadFile(data_folder() / "legacy-preferences.txt"), "1 1 1 1 0 0\r\n");

    // Each field differs from its default except touch, and the second save has to replace the
    // first line, not add to it.
    const Preferences changed = Make(2, false, true, false, true, 2);
    ASSERT_TRUE(SavePreferences(changed));
    EXPECT_EQ(ReadFile(data_folder() / "legacy-preferences.txt"), "2 0 1 0 1 2\r\n");
    EXPECT_EQ(LoadPreferences(), changed);
    EXPECT_FALSE(std::filesystem::exists(data_folder() / "legacy-preferences.txt.tmp"));
}

TEST_F(SavePreferencesTest, AnUnwritableDataFolderFailsTheSave) {
    // A regular file now takes the place of the data folder's parent, so the folder cannot be
    // created, not even by root.
    WriteFile(root() / "data", "a file where the data folder should be");
    EXPECT_FALSE(SavePreferences(Preferences{}));
    EXPECT_EQ(LoadPreferences(), Preferences{});
}

}  // namespace
}  // namespace nimbrel
