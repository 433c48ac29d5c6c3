#include "ui/frame.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "ui/app.h"
#include "ui/pages.h"
#include "ui/shapes.h"
#include "ui/text.h"
#include "ui/ui_strings.h"
#include "ui/widgets.h"

namespace nimbrel {

namespace {

constexpr std::uint32_t kRailBaseId = 10;
constexpr std::array<Glyph, kPageCount> kRailGlyphs = {Glyph::kHouse, Glyph::kClock, Glyph::kGear,
                                                       Glyph::kPulse, Glyph::kInfo};

// Binds the frame's cairo context to the App for one frame and undoes it
// even when a page throws.
class FrameScope {
  public:
    FrameScope(App& app, cairo_t* cr) : app_(app), cr_(cr) {
        app_.graphics.target = cr_;
        cairo_save(cr_);
    }
    ~FrameScope() {
        cairo_restore(cr_);
        app_.graphics.target = nullptr;
    }
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;

  private:
    App& app_;
    cairo_t* cr_;
};

void DrawCurrentPage(App& app) {
    switch (app.page) {
        case Page::kHome:
            DrawHome(app);
            return;
        case Page::kHistory:
            DrawHistory(app);
            return;
        case Page::kSettings:
            DrawSettings(app);
            return;
        case Page::kDiagnostics:
            DrawDiagnostics(app);
            return;
        case Page::kAbout:
            DrawAbout(app);
            return;
    }
}

const ClickTarget* FocusedTarget(const App& app) {
    if (app.focus_id == 0) {
        return nullptr;
    }
    for (const ClickTarget& target : app.click_targets) {
        if (target.id == app.focus_id) {
            return &target;
        }
    }
    return nullptr;
}

}  // namespace

void DrawPage(App& app, cairo_t* cr) {
    // Cleared, not shrunk: the next frame refills the same storage.
    app.click_targets.clear();
    if (cr == nullptr) {
        return;
    }
    FrameScope scope(app, cr);
    cairo_scale(cr, app.scale, app.scale);
    cairo_set_source_rgb(cr, palette::kBackground.r, palette::kBackground.g,
                         palette::kBackground.b);
    cairo_paint(cr);

    DrawLogo(app, Rect{14, 6, 42, 34});
    DrawText(app, "Quillora", TextFormat::kAppTitle, Rect{50, 0, 300, 40}, palette::kTextPrimary);
    DrawRail(app);

    app.address_box_visible = false;
    DrawCurrentPage(app);

    DrawFocusRing(app);
    DrawTooltip(app);
}

void DrawRail(App& app) {
    for (int i = 0; i < kPageCount; ++i) {
        const float top = 44.0f + 44.0f * static_cast<float>(i);
        const Rect item{6, top, 50, top + 40};
        const Page page = static_cast<Page>(i);
        const std::uint32_t id = kRailBaseId + static_cast<std::uint32_t>(i);
        Color glyph_colour = palette::kTextPrimary;
        if (page == app.page) {
            FillRounded(app, item, 6, palette::kSelected);
            FillRounded(app, Rect{6, top + 12, 9, top + 28}, 1.5f, palette::kAccent);
            glyph_colour = palette::kAccent;
        } else if (id == app.hot_id) {
            FillRounded(app, item, 6, palette::kRailHover);
        }
        Icon(app, kRailGlyphs[static_cast<std::size_t>(i)], 28, top + 20, 18, glyph_colour);
        AddClickTarget(
            app, item, id,
            [&app, page] {
                app.page = page;
                app.notice.clear();
                if (app.shell != nullptr) {
                    app.shell->Invalidate();
                }
            },
            std::string(UiString(i)));
    }
}

void DrawTooltip(const App& app) {
    if (app.hot_id == 0) {
        return;
    }
    for (const ClickTarget& target : app.click_targets) {
        if (target.id != app.hot_id || target.tooltip.empty()) {
            continue;
        }
        const float width = MeasureTextWidth(app, target.tooltip, TextFormat::kCaption);
        const float left = target.rect.right + 6;
        const float centre = target.rect.CentreY();
        const Rect bubble{left, centre - 14, left + width + 20, centre + 14};
        FillRounded(app, bubble, 5, palette::kTextPrimary);
        DrawText(app, target.tooltip, TextFormat::kCaption, bubble, palette::kOnAccent,
                 TextAlign::kCentre);
    }
}

void DrawFocusRing(const App& app) {
    const ClickTarget* target = FocusedTarget(app);
    cairo_t* cr = app.graphics.target;
    if (target == nullptr || cr == nullptr) {
        return;
    }
    // A 2-DIP line whose middle runs 2 DIPs outside the target.
    const Rect& r = target->rect;
    const Rect ring{r.left - 2.5f, r.top - 2.5f, r.right + 2.5f, r.bottom + 2.5f};
    StrokeRounded(app, ring, 7, palette::kAccent, 2);
}

std::uint32_t NextFocusId(const App& app, bool backwards) {
    // Each id once, in the order of its first target; id 0 is never focused.
    std::vector<std::uint32_t> ids;
    ids.reserve(app.click_targets.size());
    for (const ClickTarget& target : app.click_targets) {
        if (target.id != 0 && std::find(ids.begin(), ids.end(), target.id) == ids.end()) {
            ids.push_back(target.id);
        }
    }
    if (ids.empty()) {
        return 0;
    }
    const auto current = std::find(ids.begin(), ids.end(), app.focus_id);
    if (current == ids.end()) {
        return backwards ? ids.back() : ids.front();
    }
    const std::size_t index = static_cast<std::size_t>(current - ids.begin());
    const std::size_t count = ids.size();
    return ids[backwards ? (index + count - 1) % count : (index + 1) % count];
}

bool ActivateFocused(App& app) {
    const ClickTarget* target = FocusedTarget(app);
    if (target == nullptr || !target->action) {
        return false;
    }
    // A copy: the action may redraw and so rebuild the target list.
    const std::function<void()> action = target->action;
    action();
    return true;
}

}  // namespace nimbrel
