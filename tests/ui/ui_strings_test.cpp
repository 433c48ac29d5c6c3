/*
 * Checks the numbered table of interface texts, where each entry is a Chinese and English pair.
 * Two tests walk the whole table and check general rules; the others pin single entries, the
 * lookup by language flag and the range check. Entries are named by number here, so moving one in
 * the table means changing the numbers in these tests.
 */
#include "ui/ui_strings.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace nimbrel {
namespace {

// Properties that catch a mistyped or misplaced entry without restating the
// table.
TEST(UiStringTableTest, EveryEntryHasBothLanguagesInTheRightColumns) {
    for (int i = 0; i < kUiStringCount; ++i) {
        const UiStringPair& pair = UiStringEntry(i);
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_FALSE(pair.chinese.empty());
        EXPECT_FALSE(pair.english.empty());
        // English texts are ASCII apart from "…", "·" and "©".
        std::string english(pair.english);
        // Each allowed character takes several bytes in UTF-8, and size() counts bytes, so erase
        // removes it whole. What remains must be ASCII, which makes a Chinese text in the English
        // column fail.
        for (const char* allowed : {"…", "·", "©"}) {
            for (size_t at = english.find(allowed); at != std::string::npos;
                 at = english.find(allowed)) {
                english.erase(at, std::string(allowed).size());
            }
        }
        for (const char c : english) {
            // Where char is signed, bytes from 0x80 up are negative and would pass the comparison
            // without the cast.
            EXPECT_LT(static_cast<unsigned char>(c), 0x80) << pair.english;
        }
        EXPECT_EQ(pair.english.find("..."), std::string_view::npos) << pair.english;
        EXPECT_EQ(pair.chinese.find("..."), std::string_view::npos) << pair.chinese;
        EXPECT_EQ(pair.english.find("Windows"), std::string_view::npos) << pair.english;
        EXPECT_EQ(pair.chinese.find("Windows"), std::string_view::npos) << pair.chinese;
    }
}

TEST(UiStringTableTest, PlaceholdersAppearInBothLanguages) {
    for (int i = 0; i < kUiStringCount; ++i) {
        const UiStringPair& pair = UiStringEntry(i);
        SCOPED_TRACE("entry " + std::to_string(i));
        for (const char* placeholder : {"{0}", "{1}"}) {
            // Only presence is compared, not position, since word order may differ between the
            // languages.
            EXPECT_EQ(pair.chinese.find(placeholder) != std::string_view::npos,
                      pair.english.find(placeholder) != std::string_view::npos);
        }
        const bool has_placeholder = pair.english.find("{0}") != std::string_view::npos;
        // An entry that gains or loses {0} fails here until this list is changed with it.
        const bool expected = i == 20 || i == 29 || i == 59 || i == 60 || (i >= 74 && i <= 79) ||
                              i == 111 || i == 112;
        EXPECT_EQ(has_placeholder, expected);
    }
    EXPECT_NE(UiStringEntry(76).english.find("{1}"), std::string_view::npos);
}

TEST(UiStringTableTest, PrefixesKeepTheirTrailingSpaceAndChinesePunctuation) {
    EXPECT_EQ(UiStringEntry(62).english, "Log exported to: ");
    EXPECT_EQ(UiStringEntry(97).english, "Cannot connect to the receiver: ");
    EXPECT_EQ(UiStringEntry(62).chinese, "日志已导出到：");
    EXPECT_EQ(UiStringEntry(66).english, "Compatible edition · Linux (X11)");
}

TEST(UiStringTableTest, LookupFollowsTheLanguageFlag) {
    UiLanguageIsEnglish = true;
    EXPECT_EQ(UiString(5), "Cast");
    UiLanguageIsEnglish = false;
    EXPECT_EQ(UiString(5), "投屏");
    // The flag still says Chinese at this point, so this shows that an explicit language overrides
    // it.
    EXPECT_EQ(UiString(109, UiLanguage::kEnglish), "Could not initialize graphics.");
}

TEST(UiStringTableTest, RejectsNumbersOutsideTheTable) {
    EXPECT_THROW(UiString(-1), std::out_of_range);
    EXPECT_THROW(UiString(kUiStringCount), std::out_of_range);
}

}  // namespace
}  // namespace nimbrel
