/*
 * Pins down the history file format and the in-memory list behind it. The load tests write raw
 * bytes into a temporary data folder and compare what LoadHistory makes of them; the save test
 * goes the other way and checks the exact bytes before loading them again. The AddToHistory tests
 * need no file and work on a vector ordered from newest to oldest. Both loading and adding are
 * held to fifty entries.
 */
#include "app/history.h"

#include <filesystem>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "temp_home.h"

namespace nimbrel {
namespace {

// The number goes into both the name and the address, so lines with different numbers are
// different receivers: 3 gives "Room 3" at 10.0.0.3.
std::string ValidLine(int i) {
    return "Room " + std::to_string(i) + "\t10.0.0." + std::to_string(i) +
           "\t48210\t0\t2026-12-16 06:22\r\n";
}

// The label becomes part of the test name through the lambda at the end of the table, so it must
// be unique and made of letters, digits and underscores.
struct LoadCase {
    const char* label;
    std::string file;
    std::vector<HistoryEntry> expected;
};

void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.label;
}

// TempHomeTest already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class LoadHistoryTest : public test::TempHomeTest,
                        public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadHistoryTest, SkipsMalformedLines) {
    WriteFile(data_folder() / "legacy-history.tsv", GetParam().file);
    EXPECT_EQ(LoadHistory(), GetParam().expected);
}

const char* kTime = "2026-12-16 06:22";

// A line needs five fields, and only the name is seen to be empty in a kept one. Numbers are read
// up to the first character that is not a digit, so "48210abc" gives 48210 while "abc" drops the
// line. The port 4294967297 is 2^32 + 1, which would pass as port 1 if it wrapped in 32 bits. A
// display index may be negative, but not overflow.
INSTANTIATE_TEST_SUITE_P(
    Lines, LoadHistoryTest,
    ::testing::Values(
        LoadCase{"escapedFields",
                 "a%09b%25\tho%0Ast\t48210\t1\t2026-12-16 06:22\r\n",
                 {{"a\tb%", "ho\nst", 48210, 1, kTime}}},
        LoadCase{"lfOnlyAndNoFinalNewline",
                 "\tx\t1\t2\tt1\n\ty\t65535\t0\tt2",
                 {{"", "x", 1, 2, "t1"}, {"", "y", 65535, 0, "t2"}}},
        LoadCase{"onlyOneCrRemoved", "n\th\t9\t0\tt\r\r\n", {{"n", "h", 9, 0, "t\r"}}},
        LoadCase{
            "textAfterFifthTabIgnored", "n\th\t9\t0\tt\textra\tmore\r\n", {{"n", "h", 9, 0, "t"}}},
        LoadCase{"fourFieldsSkipped", "n\th\t9\t0\r\n", {}},
        LoadCase{"emptyTimeSkipped", "n\th\t9\t0\t\r\n", {}},
        LoadCase{"portZeroSkipped", "n\th\t0\t0\tt\r\n", {}},
        LoadCase{"port70000Skipped", "n\th\t70000\t0\tt\r\n", {}},
        LoadCase{
            "portWithTrailingLetters", "n\th\t48210abc\t0\tt\r\n", {{"n", "h", 48210, 0, "t"}}},
        LoadCase{"portWithoutDigitsSkipped", "n\th\tabc\t0\tt\r\n", {}},
        LoadCase{"portOverflowSkipped", "n\th\t4294967297\t0\tt\r\n", {}},
        LoadCase{"negativePortSkipped", "n\th\t-1\t0\tt\r\n", {}},
        LoadCase{"negativeDisplayIndexKept", "n\th\t9\t-1\tt\r\n", {{"n", "h", 9, -1, "t"}}},
        LoadCase{"displayOverflowSkipped", "n\th\t9\t99999999999\tt\r\n", {}},
        LoadCase{"emptyDisplaySkipped", "n\th\t9\t\tt\r\n", {}},
        LoadCase{"blankLinesSkipped", "\r\n\n", {}}),
    [](const auto& info) { return std::string(info.param.label); });

class HistoryFileTest : public test::TempHomeTest {};

TEST_F(HistoryFileTest, MissingFileGivesEmptyHistory) {
    EXPECT_TRUE(LoadHistory().empty());
}

// Malformed lines do not use up the limit: five of them come first, and still the entries 0 to 49
// of the 60 valid ones are loaded.
TEST_F(HistoryFileTest, LoadsAtMostFiftyValidEntries) {
    std::string file;
    for (int i = 0; i < 5; ++i) {
        file += "malformed line " + std::to_string(i) + "\r\n";
    }
    for (int i = 0; i < 60; ++i) {
        file += ValidLine(i);
    }
    WriteFile(data_folder() / "legacy-history.tsv", file);

    const std::vector<HistoryEntry> history = LoadHistory();

    ASSERT_EQ(history.size(), 50u);
    EXPECT_EQ(history.front().name, "Room 0");
    EXPECT_EQ(history.back().name, "Room 49");
}

TEST_F(HistoryFileTest, SavesCrLfLinesThatLoadBackUnchanged) {
    const std::vector<HistoryEntry> history = {
        {"Tab\there, 100% \r\n", "room.local", 48210, 1, "2026-12-16 06:22"},
        {"", "10.0.0.7", 1, -1, "2026-12-15 23:59"},
        {"会议室", "10.0.0.8", 65535, 3, "t"},
    };

    ASSERT_TRUE(SaveHistory(history));

    // Tab, CR and LF inside a name are escaped, so each record keeps to one line with four tabs.
    // The space before "%0D" and the UTF-8 name pass through unchanged.
    EXPECT_EQ(ReadFile(data_folder() / "legacy-history.tsv"),
              "Tab%09here, 100%25 %0D%0A\troom.local\t48210\t1\t2026-12-16 06:22\r\n"
              "\t10.0.0.7\t1\t-1\t2026-12-15 23:59\r\n"
              "会议室\t10.0.0.8\t65535\t3\tt\r\n");
    EXPECT_EQ(LoadHistory(), history);
    // The temporary file must be gone once a save has succeeded.
    EXPECT_FALSE(std::filesystem::exists(data_folder() / "legacy-history.tsv.tmp"));
}

// Host and port together identify a receiver. The new entry replaces "A" although name, display
// and time differ, while the same host on port 48211 stays as a receiver of its own.
TEST(AddToHistoryTest, PutsTheEntryFirstAndReplacesTheSameReceiver) {
    std::vector<HistoryEntry> history = {
        {"A", "10.0.0.1", 48210, 0, "t1"},
        {"B", "10.0.0.2", 48210, 0, "t2"},
        {"A on other port", "10.0.0.1", 48211, 0, "t3"},
    };

    AddToHistory(history, {"A again", "10.0.0.1", 48210, 1, "t4"});

    const std::vector<HistoryEntry> expected = {
        {"A again", "10.0.0.1", 48210, 1, "t4"},
        {"B", "10.0.0.2", 48210, 0, "t2"},
        {"A on other port", "10.0.0.1", 48211, 0, "t3"},
    };
    EXPECT_EQ(history, expected);
}

TEST(AddToHistoryTest, DropsTheOldestBeyondFifty) {
    std::vector<HistoryEntry> history;
    for (uint16_t port = 1; port <= 50; ++port) {
        history.push_back({"", "h", port, 0, "t"});
    }

    // Port 1 is at the front and port 50 at the back. Adding port 100 makes 51 entries, so the
    // last one is dropped and port 49 ends the list.
    AddToHistory(history, {"new", "h", 100, 0, "t"});

    ASSERT_EQ(history.size(), 50u);
    EXPECT_EQ(history.front().port, 100);
    EXPECT_EQ(history.back().port, 49);
}

TEST(NowTextTest, IsYearMonthDayHourMinute) {
    const std::string text = NowText();
    const std::string shape = "0000-00-00 00:00";
    // This has to stop the test on a mismatch, because the loop below indexes the text by
    // positions of the shape.
    ASSERT_EQ(text.size(), shape.size()) << text;
    for (size_t i = 0; i < shape.size(); ++i) {
        // A '0' in the shape stands for any digit; the other characters must match exactly. The
        // value itself depends on the clock and is not checked.
        if (shape[i] == '0') {
            EXPECT_TRUE(text[i] >= '0' && text[i] <= '9') << text;
        } else {
            EXPECT_EQ(text[i], shape[i]) << text;
        }
    }
}

}  // namespace
}  // namespace nimbrel
