// Settings: the login switch follows the autostart entry it could write, and
// the language switch saves and applies at once.
#include <gtest/gtest.h>

#include <fstream>

#include "app/autostart.h"
#include "app/preferences.h"
#include "frame_drawing.h"
#include "temp_folder.h"
#include "ui/app.h"
#include "ui/ui_strings.h"

namespace nimbrel {
namespace {

// RunTarget takes these ids to say which control to press. A segment's id is the base plus its
// index, so the three language segments are 950, 951 and 952.
constexpr std::uint32_t kAutostartSwitch = 930;
constexpr std::uint32_t kLanguageSegments = 950;

TEST(SettingsPageTest, AutostartSwitchFlipsBackWithANoticeWhenTheEntryCannotBeWritten) {
    const std::filesystem::path autostart = test::TestHome() / "config" / "autostart";
    const std::filesystem::path preferences =
        test::TestHome() / "data" / "Quillora" / kPreferencesFileName;
    for (const bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "autostart folder blocked" : "autostart folder writable");
        // Both rounds share one test home, so what the first round wrote has to go before the
        // second. remove_all takes away a folder or a plain file alike.
        std::filesystem::remove_all(autostart);
        std::filesystem::remove(preferences);
        if (blocked) {
            // With a plain file at this path, nothing can be created below it, so writing the
            // entry fails. The temporary stream is closed at the end of the statement, before the
            // app starts.
            std::ofstream(autostart) << "a file, not a folder";
        }
        App app;
        ASSERT_TRUE(app.graphics.Init());
        app.page = Page::kSettings;
        test::DrawFrame(app);
        ASSERT_TRUE(test::RunTarget(app, kAutostartSwitch));

        // A failed write must leave the setting off in memory and on disk alike; otherwise the
        // switch would show an entry that does not exist.
        EXPECT_EQ(app.preferences.autostart, !blocked);
        ASSERT_TRUE(std::filesystem::exists(preferences));  // saved either way
        EXPECT_EQ(LoadPreferences().autostart, !blocked);
        EXPECT_EQ(std::filesystem::exists(autostart / kAutostartFileName), !blocked);
        EXPECT_EQ(app.notice, blocked ? std::string(UiString(50)) : std::string());
        if (blocked) {
            EXPECT_EQ(app.notice_colour, palette::kErrorText);
        }
    }
}

TEST(SettingsPageTest, LanguageSwitchSavesAndAppliesAtOnce) {
    // The flag is global to the process, so it is put back at the end for the tests that follow.
    // Starting from false makes the change to true visible.
    const bool was_english = UiLanguageIsEnglish;
    UiLanguageIsEnglish = false;
    App app;
    ASSERT_TRUE(app.graphics.Init());
    app.page = Page::kSettings;
    test::DrawFrame(app);
    ASSERT_TRUE(test::RunTarget(app, kLanguageSegments + 2));  // "English"

    EXPECT_TRUE(UiLanguageIsEnglish);
    EXPECT_EQ(app.preferences.language, 2);
    EXPECT_EQ(LoadPreferences().language, 2);
    // The second frame registers its targets with the new selection. Of the ids 950 to 952 only
    // 950 and 951 are then left, and running 952 finds nothing.
    test::DrawFrame(app);
    EXPECT_EQ(test::CountTargets(app, kLanguageSegments, 3), 2);  // the selected one is inert
    EXPECT_FALSE(test::RunTarget(app, kLanguageSegments + 2));
    UiLanguageIsEnglish = was_english;
}

}  // namespace
}  // namespace nimbrel
