/*
 * Draws a page's controls straight into the current frame and, for the clickable ones, records
 * where a click should land; no widget is remembered between calls. Each function works out its
 * layout from the rectangle or right edge it is given, paints through App, and Button, Toggle and
 * Segmented then append a ClickTarget holding their id and action. HitTest turns a point back into
 * such an id, and a widget whose id equals app.hot_id is painted in its hover colours. Targets are
 * searched newest first, so the order of the drawing calls also decides which of two overlapping
 * widgets gets the click.
 */
#include "ui/widgets.h"

#include <cairo.h>

#include <algorithm>
#include <utility>

#include "ui/app.h"
#include "ui/shapes.h"
#include "ui/text.h"

namespace nimbrel {

namespace {

// A widget highlights when it is enabled and its id is the one under the
// mouse; id 0 never highlights.
bool IsHot(const App& app, bool enabled, std::uint32_t id) {
    // The test for 0 matters because HitTest answers 0 for "nothing here": without it, widgets
    // given id 0 would light up whenever the mouse is over no target.
    return enabled && id != 0 && id == app.hot_id;
}

// Colours and text format of one button in its current state. An empty fill or outline means that
// Button skips that shape, not that it uses a default.
struct ButtonLook {
    std::optional<Color> fill;
    std::optional<Color> outline;
    Color text;
    TextFormat format = TextFormat::kBody;
};

// Disabled is tested before hot, so a disabled button keeps its disabled colour whatever is passed
// for hot. A primary button keeps kOnAccent text even when disabled; only its fill changes.
ButtonLook LookOf(ButtonType type, bool enabled, bool hot) {
    switch (type) {
        case ButtonType::kPrimary:
            return {!enabled ? palette::kAccentDisabled
                    : hot    ? palette::kAccentHot
                             : palette::kAccent,
                    std::nullopt, palette::kOnAccent, TextFormat::kEmphasis};
        // A ghost button has no background of its own: it gets a fill only while hot.
        case ButtonType::kGhost:
            return {hot ? std::optional<Color>(palette::kButtonHot) : std::nullopt, std::nullopt,
                    enabled ? palette::kTextPrimary : palette::kTextDisabled, TextFormat::kBody};
        // Leaves the switch for the shared return below, so a value outside the enumerators also
        // gets the secondary look.
        case ButtonType::kSecondary:
            break;
    }
    return {!enabled ? palette::kDisabledFill
            : hot    ? palette::kButtonHot
                     : palette::kButtonFill,
            palette::kButtonBorder, enabled ? palette::kTextPrimary : palette::kTextDisabled,
            TextFormat::kBody};
}

constexpr float kButtonRadius = 6;
constexpr float kButtonGlyphSize = 16;
// Side margin used only when the content is wider than the button; content that fits is centred
// instead.
constexpr float kButtonInset = 8;

}  // namespace

void AddClickTarget(App& app, const Rect& rect, std::uint32_t id, std::function<void()> action,
                    std::string tooltip) {
    // The position in click_targets is the stacking order HitTest relies on, so a widget lying
    // over another must be added after it.
    app.click_targets.push_back(ClickTarget{rect, id, std::move(action), std::move(tooltip)});
}

std::uint32_t HitTest(const App& app, float x, float y) {
    // Walks from the newest target to the oldest, so where two overlap the one registered last,
    // drawn on top, wins.
    for (auto it = app.click_targets.rbegin(); it != app.click_targets.rend(); ++it) {
        if (it->rect.Contains(x, y)) {
            return it->id;
        }
    }
    return 0;
}

void Icon(const App& app, Glyph glyph, float centre_x, float centre_y, float size, Color colour) {
    if (app.graphics.target == nullptr) {
        return;
    }
    DrawGlyph(app.graphics.target, glyph, centre_x, centre_y, size, colour);
}

void DrawLogo(const App& app, const Rect& rect) {
    cairo_t* cr = app.graphics.target;
    cairo_surface_t* logo = app.graphics.Logo();
    if (cr == nullptr || rect.Width() <= 0 || rect.Height() <= 0) {
        return;
    }
    // Without a logo image the square's corner radius grows with it: 0.22 of the width, so about 6
    // for a width of 28.
    if (logo == nullptr) {
        FillRounded(app, rect, 0.22f * rect.Width(), palette::kAccent);
        return;
    }
    const int width_px = cairo_image_surface_get_width(logo);
    const int height_px = cairo_image_surface_get_height(logo);
    cairo_save(cr);
    cairo_translate(cr, rect.left, rect.top);
    // From here one unit is one logo pixel: a 256-pixel logo in a 28-wide rect is scaled by 28 /
    // 256, about 0.11. This has to come before the source is set, since cairo fixes a pattern to
    // the user space in force at that moment.
    cairo_scale(cr, rect.Width() / width_px, rect.Height() / height_px);
    cairo_set_source_surface(cr, logo, 0, 0);
    // GOOD filters over the whole source footprint when shrinking, so the
    // 256-px logo stays smooth at 28 DIPs.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    // Filtering near the border samples outside the image. PAD repeats the edge pixels there,
    // while the default would mix in transparency and fade the logo's edges.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    // Drops any path left by earlier drawing, which the fill would otherwise paint as well;
    // cairo_save does not cover the path.
    cairo_new_path(cr);
    cairo_rectangle(cr, 0, 0, width_px, height_px);
    cairo_fill(cr);
    cairo_restore(cr);
}

void PageHeader(const App& app, float x, float y, float right, std::string_view title,
                std::string_view subtitle) {
    DrawText(app, title, TextFormat::kTitle, Rect{x, y, right, y + 36}, palette::kTextPrimary);
    DrawText(app, subtitle, TextFormat::kCaption, Rect{x, y + 38, right, y + 58},
             palette::kTextSecondary);
}

void Card(const App& app, const Rect& rect) {
    FillRounded(app, rect, 8, palette::kSurface);
    StrokeRounded(app, rect, 8, palette::kBorder, 1);
}

// In a banner from 0 to 400 the glyph is centred at 24 and the text may use 42 to 386. A title 100
// wide gets the box 42 to 154, and the text follows from 154. Without a title the text starts at
// 42.
void Banner(const App& app, const Rect& rect, Color fill, Color text_colour, Glyph glyph,
            std::string_view title, std::string_view text) {
    FillRounded(app, rect, 8, fill);
    Icon(app, glyph, rect.left + 24, rect.CentreY(), 16, text_colour);
    const float end = rect.right - 14;
    float x = rect.left + 42;
    if (!title.empty()) {
        const float title_width = MeasureTextWidth(app, title, TextFormat::kEmphasis);
        // The gap after the title leaves the drawn text some slack.
        DrawText(app, title, TextFormat::kEmphasis,
                 Rect{x, rect.top, std::min(x + title_width + 12, end), rect.bottom}, text_colour);
        x += title_width + 12;
    }
    // A title that uses up the line leaves x at or past the end, and the text is then left out
    // rather than given an empty or reversed box.
    if (x < end) {
        DrawText(app, text, TextFormat::kBody, Rect{x, rect.top, end, rect.bottom}, text_colour);
    }
}

// Grows leftwards from `right`, so the returned edge lets a caller place the next item beside it.
// Text 40 wide gives a badge of 56, or 70 with a glyph; the text starts at 8 or 22, which leaves 8
// on the right in both cases.
float Badge(const App& app, float right, float centre_y, std::string_view text, Color fill,
            Color text_colour, std::optional<Glyph> glyph) {
    const float width =
        MeasureTextWidth(app, text, TextFormat::kBadge) + 16 + (glyph.has_value() ? 14 : 0);
    const float left = right - width;
    FillRounded(app, Rect{left, centre_y - 10, right, centre_y + 10}, 10, fill);
    if (glyph.has_value()) {
        Icon(app, *glyph, left + 13, centre_y, 11, text_colour);
    }
    const float text_left = left + (glyph.has_value() ? 22 : 8);
    DrawText(app, text, TextFormat::kBadge, Rect{text_left, centre_y - 10, right, centre_y + 10},
             text_colour);
    return left;
}

void Button(App& app, const Rect& rect, std::string_view text, std::optional<Glyph> glyph,
            ButtonType type, bool enabled, std::uint32_t id, std::function<void()> action,
            std::string tooltip) {
    const ButtonLook look = LookOf(type, enabled, IsHot(app, enabled, id));
    if (look.fill.has_value()) {
        FillRounded(app, rect, kButtonRadius, *look.fill);
    }
    if (look.outline.has_value()) {
        StrokeRounded(app, rect, kButtonRadius, *look.outline, 1);
    }

    // Glyph and text are centred together: the glyph takes 16 DIPs, 24 when
    // text follows it.
    const float text_width = text.empty() ? 0 : MeasureTextWidth(app, text, look.format);
    // The 24 is the 16-wide glyph plus a gap of 8. With text 56 wide in a button from 0 to 120 the
    // content is 80 wide and starts at 20, the glyph is centred at 28 and the text starts at 44.
    const float glyph_width = !glyph.has_value() ? 0 : text.empty() ? 16 : 24;
    const float content_width = glyph_width + text_width;
    // Content wider than the button starts at the inset, and its text ends in
    // an ellipsis before the far inset.
    const bool fits = content_width <= rect.Width();
    // Half the width caps the inset, so in a button 10 wide it is 5 and the left and right insets
    // meet instead of crossing.
    const float inset = fits ? 0 : std::clamp(rect.Width() / 2, 0.0f, kButtonInset);
    const float content_left = fits ? rect.CentreX() - content_width / 2 : rect.left + inset;
    if (glyph.has_value()) {
        Icon(app, *glyph, content_left + 8, rect.CentreY(), kButtonGlyphSize, look.text);
    }
    if (!text.empty()) {
        // The box runs to the edge rather than the text's measured end, so a
        // label only ellipsizes when the button is too narrow for it.
        const float text_left = content_left + glyph_width;
        DrawText(app, text, look.format, Rect{text_left, rect.top, rect.right - inset, rect.bottom},
                 look.text);
    }

    // A disabled button, or one without an action, registers nothing, so a click on it reaches
    // whatever target was added earlier beneath it.
    if (enabled && action) {
        AddClickTarget(app, rect, id, std::move(action), std::move(tooltip));
    }
}

// Only shows `value` and never changes it: the action must update the caller's state, and the next
// frame then draws the new position. The knob's centre is 10 from the right end when on and 10
// from the left end when off.
void Toggle(App& app, float right, float centre_y, bool value, bool enabled, std::uint32_t id,
            std::function<void()> action) {
    const bool hot = IsHot(app, enabled, id);
    const Rect track{right - 40, centre_y - 10, right, centre_y + 10};
    if (value) {
        const Color fill = !enabled ? palette::kAccentDisabled
                           : hot    ? palette::kAccentHot
                                    : palette::kAccent;
        FillRounded(app, track, 10, fill);
        FillCircle(app, right - 10, centre_y, 6, palette::kOnAccent);
    } else {
        const Color outline = enabled ? palette::kTextSecondary : palette::kTextDisabled;
        FillRounded(app, track, 10, hot ? palette::kButtonHot : palette::kOnAccent);
        StrokeRounded(app, track, 10, outline, 1);
        FillCircle(app, right - 30, centre_y, 5, outline);
    }
    if (enabled && action) {
        // The clickable area reaches 6 beyond the 40 by 20 track on every side, making 52 by 32.
        AddClickTarget(app, Rect{right - 46, centre_y - 16, right + 6, centre_y + 16}, id,
                       std::move(action));
    }
}

// Segment i owns the id base_id + i, so the caller must keep that whole run of ids free for this
// control. If `selected` matches no index, no segment is marked and all of them can be clicked.
float Segmented(App& app, float right, float centre_y, const std::vector<std::string>& labels,
                int selected, bool enabled, std::uint32_t base_id,
                std::function<void(int index)> action) {
    std::vector<float> widths;
    widths.reserve(labels.size());
    float width = 4;
    for (const std::string& label : labels) {
        // All labels are measured in kBody, although the selected one is drawn in kEmphasis, so
        // the segments keep their places when the selection changes. Labels 30 and 50 wide give
        // segments of 58 and 78 and, with a margin of 2 at each end, a control 140 wide.
        widths.push_back(MeasureTextWidth(app, label, TextFormat::kBody) + 28);
        width += widths.back();
    }
    const float left = right - width;
    FillRounded(app, Rect{left, centre_y - 16, right, centre_y + 16}, 7, palette::kIconTile);

    float x = left + 2;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const int index = static_cast<int>(i);
        const Rect segment{x, centre_y - 14, x + widths[i], centre_y + 14};
        x = segment.right;
        if (index == selected) {
            FillRounded(app, segment, 5, palette::kSurface);
            StrokeRounded(app, segment, 5, palette::kBorder, 1);
            DrawText(app, labels[i], TextFormat::kEmphasis, segment,
                     enabled ? palette::kTextPrimary : palette::kTextDisabled, TextAlign::kCentre);
            // The selected segment gets no target: choosing it again does nothing.
            continue;
        }
        const std::uint32_t id = base_id + static_cast<std::uint32_t>(i);
        if (IsHot(app, enabled, id)) {
            FillRounded(app, segment, 5, palette::kSegmentHover);
        }
        DrawText(app, labels[i], TextFormat::kBody, segment,
                 enabled ? palette::kTextSecondary : palette::kTextDisabled, TextAlign::kCentre);
        if (enabled && action) {
            // Each segment copies the action together with its own index; moving it would leave
            // the later segments with an empty function.
            AddClickTarget(app, segment, id, [action, index] { action(index); });
        }
    }
    return width;
}

}  // namespace nimbrel
