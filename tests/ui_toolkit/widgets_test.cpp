/*
 * Draws widgets on an in-memory canvas and checks both things they leave behind: click targets in
 * the app and pixels in the image. The target tests look targets up by point, compare their rects
 * and run their actions directly; the look tests sample a colour or scan the canvas for ink. The
 * pixel tests run at scale 2, so widget rects are in DIPs while the loops count pixels. Targets
 * and ink pile up on a canvas, so tests and drawing cases that must start blank make their own.
 */
#include "ui/widgets.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "canvas.h"

namespace nimbrel {
namespace {

using test::Canvas;
using test::Hex;
using test::SameColour;

TEST(HitTestTest, LastRegisteredTargetWinsAndEdgesCount) {
    Canvas canvas(200, 200);
    App& app = canvas.app();
    // Id 0 is the answer for "no target here", also when nothing has been registered.
    EXPECT_EQ(HitTest(app, 10, 10), 0u);

    AddClickTarget(app, Rect{0, 0, 100, 100}, 1, [] {});
    // The two rects share the square from 50 to 100 both ways, so the order of these calls decides
    // who gets a point such as (75, 75).
    AddClickTarget(app, Rect{50, 50, 150, 150}, 2, [] {});
    struct Case {
        float x;
        float y;
        std::uint32_t id;
    };
    for (const Case& c : std::vector<Case>{
             {10, 10, 1},       // only the first
             {75, 75, 2},       // both: the later one
             {100, 100, 2},     // shared corner
             {0, 0, 1},         // top-left edge of the first
             {150, 150, 2},     // bottom-right edge of the second
             {150.5f, 150, 0},  // just outside
             {-0.5f, 10, 0},
             {120, 20, 0},  // between them
         }) {
        EXPECT_EQ(HitTest(app, c.x, c.y), c.id) << c.x << ", " << c.y;
    }
}

TEST(WidgetTargetTest, DisabledWidgetsRegisterNoTarget) {
    Canvas canvas(400, 200);
    App& app = canvas.app();
    // The disabled widgets still get real ids and actions, so an empty list at the end shows that
    // the enabled argument alone kept them out.
    Button(app, Rect{10, 10, 130, 46}, "Start", Glyph::kCast, ButtonType::kPrimary, false, 40,
           [] {});
    Button(app, Rect{10, 60, 130, 96}, "Search", std::nullopt, ButtonType::kSecondary, false, 41,
           [] {});
    // The first flag is the switch's state and the second whether it is enabled: on and off are
    // both tried while disabled.
    Toggle(app, 300, 30, true, false, 42, [] {});
    Toggle(app, 300, 80, false, false, 43, [] {});
    Segmented(app, 390, 150, {"Low", "Medium", "High"}, 1, false, 50, [](int) {});
    EXPECT_TRUE(app.click_targets.empty());
}

TEST(WidgetTargetTest, EnabledButtonAndToggleRegisterTheirAreas) {
    Canvas canvas(400, 200);
    App& app = canvas.app();
    int clicks = 0;
    Button(
        app, Rect{10, 10, 130, 46}, "Start", Glyph::kCast, ButtonType::kGhost, true, 40,
        [&clicks] { ++clicks; }, "tip");
    // 300 is the track's right edge and 80 its centre line. The track covers 260 to 300 by 70 to
    // 90, and 6 DIPs more on each side give the rect expected below.
    Toggle(app, 300, 80, false, true, 42, [&clicks] { clicks += 10; });
    ASSERT_EQ(app.click_targets.size(), 2u);

    EXPECT_EQ(app.click_targets[0].rect, (Rect{10, 10, 130, 46}));
    EXPECT_EQ(app.click_targets[0].id, 40u);
    EXPECT_EQ(app.click_targets[0].tooltip, "tip");
    // The switch is easier to hit than its 40 × 20 track.
    EXPECT_EQ(app.click_targets[1].rect, (Rect{254, 64, 306, 96}));
    EXPECT_EQ(app.click_targets[1].id, 42u);

    // The actions add 1 and 10, so a sum of 11 proves that each target runs its own action once;
    // running one of them twice would give 2 or 20.
    app.click_targets[0].action();
    app.click_targets[1].action();
    EXPECT_EQ(clicks, 11);
}

TEST(WidgetTargetTest, SegmentedRegistersEveryUnselectedSegment) {
    Canvas canvas(400, 100);
    App& app = canvas.app();
    std::vector<int> chosen;
    // The control is placed by its right edge, 390, and its vertical centre, 50. It returns its
    // width, from which the left edge is worked out below.
    const float width = Segmented(app, 390, 50, {"Low", "Medium", "High"}, 1, true, 50,
                                  [&chosen](int index) { chosen.push_back(index); });
    ASSERT_EQ(app.click_targets.size(), 2u);
    const ClickTarget& low = app.click_targets[0];
    const ClickTarget& high = app.click_targets[1];
    // A segment's id is the base 50 plus its index. The selected one, index 1, is left out, yet
    // its number 51 is not handed on to the next segment.
    EXPECT_EQ(low.id, 50u);
    EXPECT_EQ(high.id, 52u);

    // Segments start 2 in from the control's left edge, end 2 before its
    // right edge and are 28 high around the centre.
    EXPECT_FLOAT_EQ(low.rect.left, 390 - width + 2);
    EXPECT_FLOAT_EQ(high.rect.right, 388);
    EXPECT_EQ(low.rect.top, 36);
    EXPECT_EQ(low.rect.bottom, 64);
    // The selected segment lies between them and does not answer.
    EXPECT_GT(high.rect.left - low.rect.right, 28);
    // Halfway between the two targets lies the selected segment, where a click must hit nothing.
    EXPECT_EQ(HitTest(app, (low.rect.right + high.rect.left) / 2, 50), 0u);

    // Running the actions in reverse order shows that each carries its own index.
    high.action();
    low.action();
    EXPECT_EQ(chosen, (std::vector<int>{2, 0}));
}

TEST(LogoTest, ComesFromTheResourcesAndFillsItsRect) {
    Canvas canvas(100, 100, 2.0);
    App& app = canvas.app();
    cairo_surface_t* logo = app.graphics.Logo();
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(logo), 256);
    EXPECT_EQ(cairo_image_surface_get_height(logo), 256);

    DrawLogo(app, Rect{14, 6, 42, 34});
    // The logo covers most of its rect and nothing outside it.
    int inked_inside = 0;
    for (int y = 0; y < canvas.height_px(); ++y) {
        for (int x = 0; x < canvas.width_px(); ++x) {
            const bool inked = !SameColour(canvas.Pixel(x, y), Color{1, 1, 1});
            // The rect 14 to 42 by 6 to 34 doubles to pixels 28 to 84 by 12 to 68, a square of 56
            // pixels a side.
            const bool inside = x >= 28 && x < 84 && y >= 12 && y < 68;  // pixels at scale 2
            if (inside) {
                inked_inside += inked ? 1 : 0;
            } else {
                ASSERT_FALSE(inked) << "ink at pixel " << x << ", " << y;
            }
        }
    }
    // More than half of the 3136 pixels must be inked, which leaves room for clear or white parts
    // of the logo.
    EXPECT_GT(inked_inside, 56 * 56 / 2);
}

TEST(ButtonLookTest, PrimaryFillFollowsHotAndEnabled) {
    struct Case {
        const char* name;
        bool enabled;
        std::uint32_t id;
        std::uint32_t hot_id;
        Color fill;
    };
    for (const Case& c : std::vector<Case>{
             {"idle", true, 40, 0, palette::kAccent},
             {"hot", true, 40, 40, palette::kAccentHot},
             {"another target hot", true, 40, 41, palette::kAccent},
             {"disabled under the mouse", false, 40, 40, palette::kAccentDisabled},
             // Id 0 stands for "nothing under the mouse", never for a hot button.
             {"id 0 with nothing hot", true, 0, 0, palette::kAccent},
         }) {
        // A new canvas for each case keeps the fill of the case before from showing through.
        Canvas canvas(200, 100, 2.0);
        App& app = canvas.app();
        // Set before drawing, because the button picks its fill while it is drawn.
        app.hot_id = c.hot_id;
        Button(app, Rect{10, 10, 130, 46}, "Go", std::nullopt, ButtonType::kPrimary, c.enabled,
               c.id, [] {});
        // This point is 6 DIPs inside the left edge at half height, away from the corners and from
        // the short label in the middle, so only the fill is sampled.
        const Color fill = canvas.PixelAtDips(16, 28);
        EXPECT_TRUE(SameColour(fill, c.fill)) << c.name << ": " << Hex(fill);
        // Outside the button the canvas is untouched.
        EXPECT_TRUE(SameColour(canvas.PixelAtDips(8, 28), Color{1, 1, 1})) << c.name;
    }
}

TEST(ButtonLookTest, GlyphAndTextAreCentredTogether) {
    struct Case {
        const char* text;
        std::optional<Glyph> glyph;
        float width;
    };
    for (const Case& c : std::vector<Case>{
             {"", Glyph::kTrash, 28},
             {"Search again", std::nullopt, 140},
             {"Start casting", Glyph::kCast, 200},
         }) {
        SCOPED_TRACE(c.text);
        Canvas canvas(240, 60, 2.0);
        App& app = canvas.app();
        // A ghost button has no fill or outline when idle: all ink is content.
        const Rect rect{10, 10, 10 + c.width, 46};
        Button(app, rect, c.text, c.glyph, ButtonType::kGhost, true, 40, [] {});
        // The bounds start inside out, so the first inked pixel sets both. If nothing is drawn,
        // right_px stays at -1 and the ASSERT after the loops stops the test.
        int left_px = canvas.width_px();
        int right_px = -1;
        for (int y = 0; y < canvas.height_px(); ++y) {
            for (int x = 0; x < canvas.width_px(); ++x) {
                if (!SameColour(canvas.Pixel(x, y), Color{1, 1, 1})) {
                    left_px = std::min(left_px, x);
                    // x + 1 is the pixel's outer edge, so both margins are measured to where the
                    // ink really ends.
                    right_px = std::max(right_px, x + 1);
                }
            }
        }
        ASSERT_GE(right_px, 0);
        // Halving turns pixels into DIPs. In the 140 wide button, ink from pixel 60 to 260 would
        // give margins of 30 - 10 = 20 and 150 - 130 = 20.
        const double left_margin = left_px / 2.0 - rect.left;
        const double right_margin = rect.right - right_px / 2.0;
        EXPECT_GT(left_margin, 0);
        // The tolerance allows for the blank space that glyphs and letters carry at their own
        // sides, which differs from left to right.
        EXPECT_NEAR(left_margin, right_margin, 2.5);
    }
}

}  // namespace
}  // namespace nimbrel
