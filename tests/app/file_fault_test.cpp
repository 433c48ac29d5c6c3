// The history and preferences files when the disk is full (a file size limit,
// which holds for root too) or a FIFO stands in for the file: POSIX fixtures.
#include <filesystem>
#include <iterator>
#include <string>

#include "app/history.h"
#include "app/preferences.h"
#include "temp_home.h"

namespace nimbrel {
namespace {

const std::string kRoom1Line = "Room 1\t10.0.0.1\t48210\t0\t2026-12-16 06:22\r\n";

class FileFaultTest : public test::TempHomeTest {};

TEST_F(FileFaultTest, AFailedHistorySaveKeepsTheOldFileAndSaysSo) {
    WriteFile(data_folder() / "legacy-history.tsv", kRoom1Line);
    {
        const test::FileSizeLimit full_disk(8);
        EXPECT_FALSE(SaveHistory({{"Room 2", "10.0.0.2", 48210, 0, "2026-12-16 06:22"}}));
    }

    EXPECT_EQ(ReadFile(data_folder() / "legacy-history.tsv"), kRoom1Line);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data_folder()), {}), 1);
}

TEST_F(FileFaultTest, AFifoInPlaceOfTheHistoryIsAnEmptyHistory) {
    MakeFifo(data_folder() / "legacy-history.tsv");
    EXPECT_TRUE(LoadHistory().empty());
}

TEST_F(FileFaultTest, AFailedPreferencesSaveKeepsTheOldFileAndSaysSo) {
    WriteFile(data_folder() / "legacy-preferences.txt", "0 0 0 0 0 1\r\n");
    {
        const test::FileSizeLimit full_disk(4);
        EXPECT_FALSE(SavePreferences(Preferences{}));
    }

    EXPECT_EQ(ReadFile(data_folder() / "legacy-preferences.txt"), "0 0 0 0 0 1\r\n");
}

TEST_F(FileFaultTest, AFifoInPlaceOfThePreferencesGivesTheDefaults) {
    MakeFifo(data_folder() / "legacy-preferences.txt");
    EXPECT_EQ(LoadPreferences(), Preferences{});
}

}  // namespace
}  // namespace nimbrel
