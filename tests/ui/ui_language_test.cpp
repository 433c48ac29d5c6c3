/*
 * Checks how the interface language follows from a preference number and a locale name, and how
 * that name is found in the environment. The parameterized suite passes both values directly. The
 * fixture test changes the real locale variables and then checks both the returned language and
 * the shared UiLanguageIsEnglish flag, so the fixture saves the variables first and puts them back
 * afterwards.
 */
#include "ui/ui_language.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include "support/environment.h"

namespace nimbrel {
namespace {

struct LanguageCase {
    int32_t preference;
    const char* locale;
    UiLanguage expected;
};

void PrintTo(const LanguageCase& c, std::ostream* out) {
    *out << c.preference << " " << c.locale;
}

class ChooseUiLanguageTest : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(ChooseUiLanguageTest, PreferenceThenLocale) {
    const LanguageCase& c = GetParam();
    EXPECT_EQ(ChooseUiLanguage(c.preference, c.locale), c.expected) << c.locale;
}

constexpr UiLanguage kZh = UiLanguage::kChinese;
constexpr UiLanguage kEn = UiLanguage::kEnglish;

// Preference 1 gives Chinese and 2 English against the locale; 0 follows the locale. The language
// part must be exactly "zh", ended by "_", ".", "@" or the end of the text, so "zha_CN" counts as
// English.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseUiLanguageTest,
    ::testing::Values(LanguageCase{0, "zh_CN.UTF-8", kZh}, LanguageCase{0, "zh_TW.UTF-8", kZh},
                      LanguageCase{0, "zh_HK", kZh}, LanguageCase{0, "zh", kZh},
                      LanguageCase{0, "zh.GB18030", kZh}, LanguageCase{0, "zh@pinyin", kZh},
                      LanguageCase{0, "en_US.UTF-8", kEn}, LanguageCase{0, "de_DE", kEn},
                      LanguageCase{0, "C", kEn}, LanguageCase{0, "", kEn},
                      LanguageCase{0, "zha_CN", kEn}, LanguageCase{1, "en_US.UTF-8", kZh},
                      LanguageCase{2, "zh_CN.UTF-8", kEn}, LanguageCase{7, "zh_CN.UTF-8", kZh}));

// Restores the locale variables after each test.
class SystemLocaleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            const char* value = std::getenv(kNames[i]);
            // The value is copied because later changes to the environment may invalidate the
            // pointer from getenv. had_ keeps an unset variable apart from an empty one.
            saved_[i] = value ? value : "";
            had_[i] = value != nullptr;
        }
    }
    void TearDown() override {
        for (int i = 0; i < 3; ++i) {
            Set(kNames[i], had_[i] ? saved_[i].c_str() : nullptr);
        }
        UiLanguageIsEnglish = false;
    }
    static void Set(const char* name, const char* value) {
        test::SetEnv(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::string saved_[3];
    bool had_[3] = {};
};

// The steps build on each other. An empty LC_MESSAGES is skipped, so LANG decides; once filled, it
// beats LANG; LC_ALL then beats both, and preference 2 beats them all.
TEST_F(SystemLocaleTest, LcAllThenLcMessagesThenLang) {
    Set("LC_ALL", nullptr);
    Set("LC_MESSAGES", "");
    Set("LANG", "zh_TW.UTF-8");
    EXPECT_EQ(SystemMessageLocale(), "zh_TW.UTF-8");
    EXPECT_EQ(ApplyUiLanguagePreference(0), kZh);
    EXPECT_FALSE(UiLanguageIsEnglish);

    Set("LC_MESSAGES", "en_GB.UTF-8");
    EXPECT_EQ(ApplyUiLanguagePreference(0), kEn);
    EXPECT_TRUE(UiLanguageIsEnglish);

    Set("LC_ALL", "zh_CN.UTF-8");
    EXPECT_EQ(ApplyUiLanguagePreference(0), kZh);
    EXPECT_EQ(ApplyUiLanguagePreference(2), kEn);
    EXPECT_TRUE(UiLanguageIsEnglish);
}

}  // namespace
}  // namespace nimbrel
