// The Home page's layout rules, read back from a real frame: the click
// targets it registers and the pixels it paints.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "home_fixture.h"
#include "ui/app_ops.h"
#include "ui/localize.h"
#include "ui/text.h"
#include "ui/ui_strings.h"
#include "ui/widgets.h"

namespace nimbrel {
namespace {

using test::Canvas;
using test::Hex;
using test::HomeTest;
using test::SameColour;

// At 1100 DIPs wide the content ends at 1072; with no banner the cards start
// at y 120: receiver card 76..566, display card 582..1072 (tiles 598..1056).
constexpr float kTilesLeft = 598;
// Tile n starts at kTilesLeft + n × (tile width + 12), so two tiles of 150 would start at 598 and
// 760.
constexpr float kTilesTop = 170;
// Rows are 56 high with a pitch of 60, so the first three span 168..224, 228..284 and 288..344.
constexpr float kReceiverRowsTop = 168;

// The device name follows the index, so Display(4, ...) is "DP-4"; the index need not match the
// position in the list.
DisplayInfo Display(std::int32_t index, std::int32_t width, std::int32_t height) {
    return DisplayInfo{index, "DP-" + std::to_string(index), width, height};
}

// A tile is at most 150 wide, and its preview is 16 narrower. For 1920 × 1080 that gives a preview
// 134 wide and 134 × 0.5625 = 75.375 high, and the tile ends at 170 + 75.375 + 58 = 303.375. A
// 1080 × 1920 display would need about 238 and is held at 110; 4000 × 500 would need 16.75 and is
// raised to 48. Four tiles share 458 less three gaps of 12, which leaves 105.5 each.
TEST_F(HomeTest, DisplayTilesShareTheCardAndFollowTheDisplaysShape) {
    struct Case {
        const char* what;
        std::vector<DisplayInfo> displays;
        float tile_width;
        float preview_height;  // of every tile
    };
    const std::vector<Case> cases = {
        {"landscape", {Display(0, 1920, 1080)}, 150, 134 * 0.5625f},
        {"portrait, taller up to 110", {Display(0, 1080, 1920)}, 150, 110},
        {"very wide, at least 48", {Display(0, 4000, 500)}, 150, 48},
        {"zero width counts as 16:9", {Display(0, 0, 0)}, 150, 134 * 0.5625f},
        {"four share the width",
         {Display(0, 1920, 1080), Display(1, 1920, 1080), Display(2, 1920, 1080),
          Display(3, 1920, 1080)},
         (458 - 3 * 12) / 4.0f,
         ((458 - 3 * 12) / 4.0f - 16) * 0.5625f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app().fallback_status.displays = c.displays;
        Draw();
        // A wrong number of tiles ends the test here, before the loop below dereferences a target
        // that was not registered.
        ASSERT_EQ(TargetIds(2000, 2999).size(), c.displays.size());
        for (std::size_t i = 0; i < c.displays.size(); ++i) {
            const ClickTarget* tile = Target(2000 + static_cast<std::uint32_t>(i));
            const float left = kTilesLeft + (c.tile_width + 12) * static_cast<float>(i);
            EXPECT_FLOAT_EQ(tile->rect.left, left);
            EXPECT_FLOAT_EQ(tile->rect.right, left + c.tile_width);
            EXPECT_FLOAT_EQ(tile->rect.top, kTilesTop);
            EXPECT_NEAR(tile->rect.bottom, kTilesTop + c.preview_height + 58, 1e-3);
        }
    }
}

// Tile ids count positions in the list, while selected_display holds the display's own index:
// target 2001 is the second tile and must give 7, not 1. The uneven indices 4 and 7 keep the two
// from being confused.
TEST_F(HomeTest, ClickingATileSelectsThatDisplaysIndex) {
    app().fallback_status.displays = {Display(4, 1920, 1080), Display(7, 1280, 1024)};
    Draw();
    EXPECT_EQ(app().selected_display, 4);  // the first listed when none is chosen
    Click(2001);
    // Pixels come from the last frame, so the new selection has to be drawn before the fills are
    // sampled.
    Draw();
    EXPECT_EQ(app().selected_display, 7);
    // The selected tile is filled, the other is not.
    const Rect first = Target(2000)->rect;
    const Rect second = Target(2001)->rect;
    // The preview ends 58 above the tile's bottom edge, so a point 4 above that edge shows the
    // tile's own fill.
    EXPECT_TRUE(
        SameColour(canvas().PixelAtDips(second.left + 4, second.bottom - 4), palette::kSelected));
    EXPECT_TRUE(
        SameColour(canvas().PixelAtDips(first.left + 4, first.bottom - 4), palette::kSurface));
}

TEST_F(HomeTest, OnlyTheReceiverRowsThatFitAreShownButTheHeadingCountsAll) {
    const auto draw_receivers = [&](int count) {
        // Each call starts from an empty list, so the second one draws 10 receivers and not 13.
        app().fallback_status.receivers.clear();
        for (int i = 0; i < count; ++i) {
            app().fallback_status.receivers.push_back(
                Receiver("Room " + std::to_string(i), "10.0.0." + std::to_string(i + 1), 48210));
        }
        Draw();
    };
    // The count at the right of the heading, as pixels.
    const auto heading_count = [&] {
        // Gathers 110 × 20 pixels as text. This can only tell that two headings differ, not which
        // number they show.
        std::vector<std::string> pixels;
        for (int x = 440; x < 550; ++x) {
            for (int y = 137; y < 157; ++y) {
                pixels.push_back(Hex(canvas().PixelAtDips(x, y)));
            }
        }
        return pixels;
    };

    // Three receivers already fill the card. Going to ten leaves the number of rows as it was, so
    // a change in the sampled heading area comes from the count.
    draw_receivers(3);
    const std::vector<std::string> three = heading_count();
    draw_receivers(10);
    EXPECT_EQ(TargetIds(1000, 1999), (std::vector<std::uint32_t>{1000, 1001, 1002}));
    for (std::uint32_t row = 0; row < 3; ++row) {
        const float top = kReceiverRowsTop + 60 * static_cast<float>(row);
        EXPECT_EQ(Target(1000 + row)->rect, (Rect{88, top, 554, top + 56}));
    }
    EXPECT_NE(heading_count(), three) << "the heading must count all 10 receivers";
}

// The selection is corrected while a frame is drawn, so each case sets the state, draws and then
// reads it back. A receiver with port 0 counts as one that cannot cast.
TEST_F(HomeTest, SelectionFallsBackToTheFirstCastableReceiverAndListedDisplay) {
    struct Case {
        const char* what;
        std::vector<LinkTarget> receivers;
        std::string selected_before;
        std::string selected_after;
    };
    const std::vector<Case> cases = {
        {"nothing chosen: skip the one that cannot cast",
         {Receiver("Idle", "10.0.0.1", 0), Receiver("Hall", "10.0.0.2", 48210)},
         "",
         "10.0.0.2"},
        {"chosen one vanished",
         {Receiver("Idle", "10.0.0.1", 0), Receiver("Hall", "10.0.0.2", 48210)},
         "10.0.0.9",
         "10.0.0.2"},
        {"none can cast: the first",
         {Receiver("A", "10.0.0.1", 0), Receiver("B", "10.0.0.2", 0)},
         "",
         "10.0.0.1"},
        {"a listed choice stays",
         {Receiver("A", "10.0.0.1", 48210), Receiver("B", "10.0.0.2", 48210)},
         "10.0.0.2",
         "10.0.0.2"},
        {"empty list keeps the choice", {}, "10.0.0.5", "10.0.0.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one App, so the list and the earlier choice are both set again;
        // otherwise a case would start from the selection the previous one left.
        app().fallback_status.receivers = c.receivers;
        app().selected_host = c.selected_before;
        Draw();
        EXPECT_EQ(app().selected_host, c.selected_after);
    }

    // Displays follow the same rule with one difference: an empty list resets the choice to -1,
    // while an empty receiver list keeps the chosen host.
    app().fallback_status.displays = {Display(3, 1920, 1080), Display(5, 1920, 1080)};
    app().selected_display = 5;
    Draw();
    EXPECT_EQ(app().selected_display, 5);
    app().fallback_status.displays = {Display(3, 1920, 1080)};
    Draw();
    EXPECT_EQ(app().selected_display, 3);
    app().fallback_status.displays.clear();
    Draw();
    EXPECT_EQ(app().selected_display, -1);
}

TEST_F(HomeTest, ATypedAddressUnselectsTheRowAndClickingARowClearsTheAddress) {
    // The typed address lives in the shell's address box, so the page needs a shell here.
    UseShell();
    app().fallback_status.receivers = {Receiver("Hall", "10.0.0.2", 48210),
                                       Receiver("Lab", "10.0.0.3", 48210, "fp")};
    // Samples the first row 4 DIPs inside its left edge at 88 and halfway down its height of 56.
    // Being a lambda, it reads whichever frame was drawn last.
    const auto row_fill = [&] { return canvas().PixelAtDips(92, kReceiverRowsTop + 28); };
    Draw();
    // Nothing was chosen and the address is empty, so drawing has selected the first receiver that
    // can cast, which is the first row.
    EXPECT_TRUE(SameColour(row_fill(), palette::kSelected)) << Hex(row_fill());

    shell_.address = "10.0.0.7";
    Draw();
    EXPECT_TRUE(SameColour(row_fill(), palette::kSurface)) << Hex(row_fill());

    // The second row is clicked while the address is still filled in, so both effects show: the
    // text is cleared and the host becomes that of the clicked row.
    Click(1001);
    EXPECT_EQ(shell_.address, "");
    EXPECT_EQ(app().selected_host, "10.0.0.3");
}

TEST_F(HomeTest, TheAddressBoxIsPlacedInItsFieldWithAFocusLine) {
    UseShell();
    // A point below the text box, which ends at y 430, and within its width of 102 to 540.
    const auto focus_line = [&] { return canvas().PixelAtDips(300, 434.5); };
    Draw();
    EXPECT_TRUE(app().address_box_visible);
    EXPECT_EQ(app().address_box_rect, (Rect{102, 410, 540, 430}));
    // Checking the unfocused frame first shows that the accent colour comes from the focus and is
    // not there all the time.
    EXPECT_FALSE(SameColour(focus_line(), palette::kAccent));
    shell_.focused = true;
    Draw();
    EXPECT_TRUE(SameColour(focus_line(), palette::kAccent)) << Hex(focus_line());
}

TEST_F(HomeTest, WhileCastingTheChoicesAreInertAndThePrimaryButtonStops) {
    app().fallback_status.receivers = {Receiver("Hall", "10.0.0.2", 48210)};
    app().fallback_status.displays = {Display(0, 1920, 1080)};
    app().fallback_status.kind = StatusKind::kCasting;
    app().fallback_status.text = "Casting to Hall (TLS, certificate pinned, X11 capture)";
    Draw();
    // Inert parts register no click target at all, so an empty id range is the proof. This one
    // spans both receiver rows (from 1000) and display tiles (from 2000).
    EXPECT_TRUE(TargetIds(1000, 2999).empty()) << "rows and tiles";
    EXPECT_TRUE(TargetIds(300, 310).empty()) << "quality and audio";
    EXPECT_EQ(Target(100), nullptr) << "Search again";
    // This target belongs to the casting frame, so its rectangle is used up before the loop at the
    // end draws new frames.
    const ClickTarget* primary = Target(500);
    ASSERT_NE(primary, nullptr);

    // The button reads "Stop casting" with the stop glyph: it looks exactly
    // like that button drawn on its own.
    Canvas reference(1100, 760);
    Button(reference.app(), primary->rect, UiString(24), Glyph::kStop, ButtonType::kPrimary, true,
           500, [] {});
    const Rect r = primary->rect;
    int differing = 0;
    // The edges are left out, 1 DIP above and below and 6 at the sides, since they may blend with
    // what lies behind the button, and that differs between the two canvases.
    for (float y = r.top + 1; y < r.bottom - 1; ++y) {
        for (float x = r.left + 6; x < r.right - 6; ++x) {
            differing +=
                SameColour(canvas().PixelAtDips(x, y), reference.PixelAtDips(x, y)) ? 0 : 1;
        }
    }
    EXPECT_EQ(differing, 0);

    // Searching or connecting: the primary button is disabled too.
    for (const StatusKind kind : {StatusKind::kSearching, StatusKind::kConnecting}) {
        // Only the kind changes; the casting text, the receiver and the display stay as they were.
        app().fallback_status.kind = kind;
        Draw();
        EXPECT_EQ(Target(500), nullptr);
        EXPECT_TRUE(TargetIds(1000, 1999).empty());
    }
}

TEST_F(HomeTest, ContentJobShowsItsProgress) {
    app().fallback_content_status.state = ContentState::kSending;
    app().fallback_content_status.percent = 46;
    app().fallback_content_status.file_name = "slides.pdf";
    Draw();
    // Without a controller the send buttons keep their normal look.
    EXPECT_NE(Target(400), nullptr);
    EXPECT_NE(Target(401), nullptr);
    ASSERT_NE(Target(402), nullptr);
    const ClickTarget* stop = Target(403);
    ASSERT_NE(stop, nullptr);
    // The bar lies 26 below the line, which starts 2 below the Stop button.
    const float bar_y = stop->rect.top + 2 + 28;
    const float bar_left = 92;
    const float bar_width = stop->rect.left - 16 - bar_left;
    // The two samples at 45 % and 47 % of the track bracket the 46 % set above, so a fill that is
    // off by more than one percent either way fails.
    EXPECT_TRUE(
        SameColour(canvas().PixelAtDips(bar_left + bar_width * 0.45f, bar_y), palette::kAccent));
    EXPECT_TRUE(
        SameColour(canvas().PixelAtDips(bar_left + bar_width * 0.47f, bar_y), palette::kIconTile));

    // A failed job keeps target 403, so its outcome can still be acted on; only the idle state
    // takes it away.
    app().fallback_content_status.state = ContentState::kFailed;
    Draw();
    EXPECT_NE(Target(400), nullptr);
    EXPECT_NE(Target(401), nullptr);
    EXPECT_NE(Target(403), nullptr);
    app().fallback_content_status.state = ContentState::kIdle;
    Draw();
    EXPECT_EQ(Target(403), nullptr);
}

class TrustBannerTest : public HomeTest {
  protected:
    // The base set-up has to run first, because app() dereferences the canvas and root() must name
    // the test's folder. The state set here meets every condition for the trust button, and each
    // test then changes part of it. Two hosts are pinned so that forgetting one can be told from
    // emptying the store.
    void SetUp() override {
        HomeTest::SetUp();
        UseShell();
        app().last_cast_host = "10.0.0.7";
        app().fallback_status.kind = StatusKind::kError;
        app().fallback_status.text =
            "Unable to start casting: certificate fingerprint mismatch: expected "
            "Q2VydGlmaWNhdGVPbmVDZXJ0aWZpY2F0ZU9uZUNlcnRpZmljYXRl got "
            "Q2VydGlmaWNhdGVUd29DZXJ0aWZpY2F0ZVR3b0NlcnRpZmljYXRl";
        app().known_receivers = std::make_shared<KnownReceivers>(root() / "known_receivers.tsv");
        app().known_receivers->Pin("10.0.0.7", "old-fingerprint");
        app().known_receivers->Pin("10.0.0.8", "other-fingerprint");
    }
};

TEST_F(TrustBannerTest, OfferedOnlyForTheLastCastsChangedCertificate) {
    Draw();
    const ClickTarget* trust = Target(101);
    ASSERT_NE(trust, nullptr);
    // The button must lie within the status banner, which spans y 120 to 160 and ends at the
    // content's right edge, 1072.
    EXPECT_GE(trust->rect.top, 120);
    EXPECT_LE(trust->rect.bottom, 160);
    EXPECT_LE(trust->rect.right, 1072);
    // The long text ends in its ellipsis before the button: nothing but the
    // banner's fill in the gap.
    for (float x = trust->rect.left - 11; x < trust->rect.left; ++x) {
        for (float y = 126; y < 154; ++y) {
            ASSERT_TRUE(SameColour(canvas().PixelAtDips(x, y), palette::kErrorFill))
                << x << "," << y << " " << Hex(canvas().PixelAtDips(x, y));
        }
    }

    struct Case {
        const char* what;
        StatusKind kind;
        std::string text;
        std::string last_cast_host;
    };
    // Each case breaks one condition and keeps the other two. The vector is built once, before the
    // first pass, so the later cases hold a copy of the mismatch text even though the loop
    // overwrites fallback_status.text.
    for (const Case& c : std::vector<Case>{
             {"another failure", StatusKind::kError, "Unable to start casting: connection refused",
              "10.0.0.7"},
             {"no cast requested", StatusKind::kError, app().fallback_status.text, ""},
             {"not an error", StatusKind::kReady, app().fallback_status.text, "10.0.0.7"},
         }) {
        SCOPED_TRACE(c.what);
        app().fallback_status.kind = c.kind;
        app().fallback_status.text = c.text;
        app().last_cast_host = c.last_cast_host;
        Draw();
        EXPECT_EQ(Target(101), nullptr);
    }
}

TEST_F(TrustBannerTest, YesForgetsThePinOfThatHostOnly) {
    // Answering no comes first: the question is asked and names the host, but the pin and the
    // notice stay untouched.
    shell_.answer_yes = false;
    Draw();
    Click(101);
    ASSERT_EQ(shell_.questions.size(), 1u);
    EXPECT_NE(shell_.questions[0].find("10.0.0.7"), std::string::npos);
    EXPECT_TRUE(app().known_receivers->Lookup("10.0.0.7"));
    EXPECT_TRUE(app().notice.empty());

    shell_.answer_yes = true;
    Click(101);
    EXPECT_FALSE(app().known_receivers->Lookup("10.0.0.7"));
    // A second store read from the same file shows that the removal reached the disk and not just
    // the copy in memory.
    KnownReceivers reloaded(root() / "known_receivers.tsv");
    reloaded.Load();
    EXPECT_FALSE(reloaded.Lookup("10.0.0.7"));
    EXPECT_EQ(reloaded.Lookup("10.0.0.8"), "other-fingerprint");
    EXPECT_EQ(app().notice, FormatTemplate(UiString(112), "10.0.0.7"));
    Draw();
    EXPECT_EQ(Target(101), nullptr) << "answered: the button goes";
}

TEST_F(TrustBannerTest, AFailedSaveIsReported) {
    WriteFile(root() / "blocker", "a file where the folder should be");
    // A path below a plain file cannot be created, so saving fails whatever rights the test runs
    // with. The shell answers yes by default, so one click gets as far as the save.
    app().known_receivers = std::make_shared<KnownReceivers>(root() / "blocker" / "known.tsv");
    Draw();
    Click(101);
    EXPECT_EQ(app().notice, UiString(113));
    EXPECT_TRUE(SameColour(app().notice_colour, palette::kErrorText));
}

}  // namespace
}  // namespace nimbrel
