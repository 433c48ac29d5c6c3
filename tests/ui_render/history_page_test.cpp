// History rows: as many as the window holds, at least one; Reconnect only
// when no cast is starting or running.
#include <gtest/gtest.h>

#include <string>

#include "app/history.h"
#include "frame_drawing.h"
#include "ui/app.h"

namespace nimbrel {
namespace {

std::vector<HistoryEntry> Entries(int count) {
    std::vector<HistoryEntry> entries;
    for (int i = 0; i < count; ++i) {
        entries.push_back({.name = "Receiver " + std::to_string(i),
                           .host = "10.0.0." + std::to_string(i + 1),
                           .port = 48210,
                           .display_index = 0,
                           .time = "2026-11-10 21:05"});
    }
    return entries;
}

TEST(HistoryPageTest, ShowsTheRowsThatFitAtLeastOne) {
    struct Case {
        int entries;
        int client_height_px;
        float scale;
        int rows;
    };
    // Rows = min(entries, max(1, floor((height in DIPs - 156) / 64))).
    const Case cases[] = {
        {50, 760, 1, 9},   // (760 - 156) / 64 = 9.4
        {50, 720, 1, 8},   // 8.8
        {50, 220, 1, 1},   // exactly one fits
        {50, 200, 1, 1},   // none fits: still one
        {50, 1520, 2, 9},  // DIPs, not pixels
        {3, 760, 1, 3},    // fewer entries than room
    };
    App app;
    ASSERT_TRUE(app.graphics.Init());
    app.page = Page::kHistory;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.entries) + " entries, " + std::to_string(c.client_height_px) +
                     " px at scale " + std::to_string(c.scale));
        app.history = Entries(c.entries);
        app.scale = c.scale;
        app.client_width = static_cast<int>(1100 * c.scale);
        app.client_height = c.client_height_px;
        test::DrawFrame(app);
        EXPECT_EQ(test::CountTargets(app, 800, 100), c.rows);  // delete, always enabled
        EXPECT_EQ(test::CountTargets(app, 700, 100), c.rows);  // Reconnect, status Idle
        EXPECT_EQ(test::CountTargets(app, 600, 1), 1);         // Clear history
    }
}

TEST(HistoryPageTest, ReconnectOnlyWhileNoCastStartsOrRuns) {
    App app;
    ASSERT_TRUE(app.graphics.Init());
    app.page = Page::kHistory;
    app.history = Entries(2);
    const std::pair<StatusKind, bool> cases[] = {
        {StatusKind::kIdle, true},     {StatusKind::kSearching, false},
        {StatusKind::kReady, true},    {StatusKind::kConnecting, false},
        {StatusKind::kCasting, false}, {StatusKind::kError, true},
    };
    for (const auto& [kind, enabled] : cases) {
        SCOPED_TRACE(static_cast<int>(kind));
        app.fallback_status.kind = kind;
        test::DrawFrame(app);
        EXPECT_EQ(test::CountTargets(app, 700, 100), enabled ? 2 : 0);
        EXPECT_EQ(test::CountTargets(app, 800, 100), 2);
    }
}

TEST(HistoryPageTest, EmptyHistoryCannotBeCleared) {
    App app;
    ASSERT_TRUE(app.graphics.Init());
    app.page = Page::kHistory;
    test::DrawFrame(app);
    EXPECT_EQ(test::CountTargets(app, 600, 1), 0);
    EXPECT_EQ(test::CountTargets(app, 700, 200), 0);
}

TEST(HistoryPageTest, RowButtonsActOnTheirRowAndOnNothingOnceItIsGone) {
    App app;
    ASSERT_TRUE(app.graphics.Init());
    app.page = Page::kHistory;
    app.history = Entries(3);
    test::DrawFrame(app);

    ASSERT_TRUE(test::RunTarget(app, 801));  // delete the middle row
    ASSERT_EQ(app.history.size(), 2u);
    EXPECT_EQ(app.history[1].host, "10.0.0.3");
    EXPECT_EQ(LoadHistory(), app.history);

    // The frame's targets still name row 2, which is gone now.
    ASSERT_TRUE(test::RunTarget(app, 802));
    ASSERT_TRUE(test::RunTarget(app, 702));
    EXPECT_EQ(app.history.size(), 2u);
    EXPECT_EQ(app.page, Page::kHistory);

    app.history[1].display_index = 1;
    ASSERT_TRUE(test::RunTarget(app, 701));  // Reconnect: Home, with that row's host and display
    EXPECT_EQ(app.page, Page::kHome);
    EXPECT_EQ(app.demo_address, "10.0.0.3");
    EXPECT_EQ(app.selected_display, 1);
}

}  // namespace
}  // namespace nimbrel
