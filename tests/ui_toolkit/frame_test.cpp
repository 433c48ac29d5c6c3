#include "ui/frame.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "canvas.h"
#include "ui/widgets.h"

namespace nimbrel {
namespace {

using test::Canvas;
using test::Hex;
using test::SameColour;

TEST(FocusTest, NextFocusIdWrapsBothWays) {
    Canvas canvas(100, 100);
    App& app = canvas.app();
    EXPECT_EQ(NextFocusId(app, false), 0u);
    EXPECT_EQ(NextFocusId(app, true), 0u);

    // Id 0 is never focused; a repeated id is one stop.
    for (const std::uint32_t id : {5u, 0u, 7u, 9u, 7u}) {
        AddClickTarget(app, Rect{0, 0, 10, 10}, id, [] {});
    }
    struct Case {
        std::uint32_t focus;
        bool backwards;
        std::uint32_t next;
    };
    for (const Case& c : std::vector<Case>{
             {0, false, 5},
             {0, true, 9},
             {5, false, 7},
             {7, false, 9},
             {9, false, 5},
             {5, true, 9},
             {9, true, 7},
             {33, false, 5},  // focus left on a target of an earlier frame
             {33, true, 9},
         }) {
        app.focus_id = c.focus;
        EXPECT_EQ(NextFocusId(app, c.backwards), c.next)
            << "from " << c.focus << (c.backwards ? " backwards" : " forwards");
    }
}

TEST(FocusTest, ActivateFocusedRunsOnlyATargetOfThisFrame) {
    Canvas canvas(100, 100);
    App& app = canvas.app();
    int runs = 0;
    AddClickTarget(app, Rect{0, 0, 10, 10}, 5, [&runs] { ++runs; });
    app.focus_id = 0;
    EXPECT_FALSE(ActivateFocused(app));
    app.focus_id = 6;
    EXPECT_FALSE(ActivateFocused(app));
    app.focus_id = 5;
    EXPECT_TRUE(ActivateFocused(app));
    EXPECT_EQ(runs, 1);
}

TEST(DrawPageTest, RailItemsSwitchPagesAndRingTheFocusedOneAtScale) {
    Canvas canvas(1100, 760, 2.0);
    App& app = canvas.app();
    // DrawPage binds the context and applies the scale itself.
    app.graphics.target = nullptr;
    cairo_identity_matrix(canvas.cr());
    app.page = Page::kAbout;
    app.notice = "Stale notice";
    app.focus_id = 11;
    DrawPage(app, canvas.cr());
    EXPECT_EQ(app.graphics.target, nullptr);

    // Rail: ids 10..14, 44 DIPs apart, each with its label as tooltip.
    std::vector<const ClickTarget*> rail;
    for (const ClickTarget& target : app.click_targets) {
        if (target.id >= 10 && target.id <= 14) {
            rail.push_back(&target);
        }
    }
    ASSERT_EQ(rail.size(), 5u);
    for (std::size_t i = 0; i < rail.size(); ++i) {
        const float top = 44.0f + 44.0f * static_cast<float>(i);
        EXPECT_EQ(rail[i]->rect, (Rect{6, top, 50, top + 40}));
        EXPECT_FALSE(rail[i]->tooltip.empty());
    }

    // The drawing is scaled: the About item's marker bar at DIPs (6..9,
    // 232..248) and the focus ring 2 DIPs outside the History item.
    EXPECT_TRUE(SameColour(canvas.PixelAtDips(7.5, 240), palette::kAccent))
        << Hex(canvas.PixelAtDips(7.5, 240));
    EXPECT_TRUE(SameColour(canvas.PixelAtDips(28, 86), palette::kAccent))
        << Hex(canvas.PixelAtDips(28, 86));

    rail[1]->action();
    EXPECT_EQ(app.page, Page::kHistory);
    EXPECT_TRUE(app.notice.empty());
}

}  // namespace
}  // namespace nimbrel
