/*
 * Lays out, draws and measures text with Pango. FillLayout sets up the layouts for both drawing
 * and measuring, so the two follow the same font, wrapping and ellipsis rules. Drawing uses a
 * context tied to the frame's cairo target, while measuring uses a separate one and works outside
 * a frame. Every layout made here is a new reference that someone must release: DrawText and
 * MeasuredExtents release their own, and MakeTextLayout hands its layout to the caller.
 */
#include "ui/text.h"

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "ui/app.h"

namespace nimbrel {

namespace {

// The box for measuring a single line. Text wider than this is ellipsized before it is measured,
// so MeasureTextWidth does not report the full width of longer text.
constexpr float kMeasureWidthDips = 4000;
constexpr float kMeasureLineHeightDips = 100;
constexpr float kMeasureWrappedHeightDips = 2000;

PangoAlignment ToPango(TextAlign align) {
    switch (align) {
        case TextAlign::kCentre:
            return PANGO_ALIGN_CENTER;
        case TextAlign::kTrailing:
            return PANGO_ALIGN_RIGHT;
        case TextAlign::kLeading:
            break;
    }
    return PANGO_ALIGN_LEFT;
}

// Sets text, font, box and line rules on a fresh layout.
void FillLayout(const App& app, PangoLayout* layout, std::string_view text, TextFormat format,
                float max_width, float max_height, TextAlign align, TextWrap wrap) {
    // Pango reads a width of -1 as no limit and a negative height as a number of lines, so a
    // collapsed box must not reach it as a negative size.
    const float width = std::max(1.0f, max_width);
    const float height = std::max(1.0f, max_height);
    pango_layout_set_font_description(layout, app.graphics.Format(format));
    // The length is passed along because a string_view need not end in a zero byte. The repaired
    // copy does, hence the -1 below, and it can be freed at once since the layout keeps its own
    // copy.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    } else {
        // Names from the network or from files may carry broken UTF-8.
        gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
        pango_layout_set_text(layout, valid, -1);
        g_free(valid);
    }
    pango_layout_set_width(layout, static_cast<int>(std::lround(width * PANGO_SCALE)));
    pango_layout_set_alignment(layout, ToPango(align));
    if (wrap == TextWrap::kWrap) {
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_height(layout, static_cast<int>(std::lround(height * PANGO_SCALE)));
    } else {
        // Without this a line break in the text would start a second line, as the ellipsis applies
        // to each paragraph separately.
        pango_layout_set_single_paragraph_mode(layout, TRUE);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
}

// A layout on the measuring context, independent of any frame.
PangoLayout* MakeMeasureLayout(const App& app, std::string_view text, TextFormat format,
                               float max_width, float max_height, TextAlign align, TextWrap wrap) {
    PangoContext* context = app.graphics.MeasureContext();
    if (context == nullptr) {
        return nullptr;
    }
    PangoLayout* layout = pango_layout_new(context);
    FillLayout(app, layout, text, format, max_width, max_height, align, wrap);
    return layout;
}

// The logical extents of `text` laid out on the measuring context; empty
// when there is no context.
PangoRectangle MeasuredExtents(const App& app, std::string_view text, TextFormat format,
                               float max_width, float max_height, TextWrap wrap) {
    // Stays zero when there is no layout, so both measuring functions then return 0.
    PangoRectangle logical{};
    PangoLayout* layout =
        MakeMeasureLayout(app, text, format, max_width, max_height, TextAlign::kLeading, wrap);
    if (layout != nullptr) {
        pango_layout_get_extents(layout, nullptr, &logical);
        g_object_unref(layout);
    }
    return logical;
}

// Pango units to DIPs, rounded up.
float CeilDips(int pango_units) {
    // 10240 units give 11263 / 1024 = 10, and 10241 give 11264 / 1024 = 11. Rounding down could
    // make a box slightly narrower than its text, which would then be ellipsized.
    return static_cast<float>((pango_units + PANGO_SCALE - 1) / PANGO_SCALE);
}

}  // namespace

PangoLayout* MakeTextLayout(const App& app, std::string_view text, TextFormat format,
                            float max_width, float max_height, TextAlign align, TextWrap wrap) {
    cairo_t* cr = app.graphics.target;
    if (cr == nullptr) {
        return MakeMeasureLayout(app, text, format, max_width, max_height, align, wrap);
    }
    PangoContext* context = app.graphics.DrawContext(cr);
    if (context == nullptr) {
        return nullptr;
    }
    PangoLayout* layout = pango_layout_new(context);
    FillLayout(app, layout, text, format, max_width, max_height, align, wrap);
    return layout;
}

void DrawText(const App& app, std::string_view text, TextFormat format, const Rect& rect,
              Color colour, TextAlign align, TextWrap wrap) {
    cairo_t* cr = app.graphics.target;
    // Without a target MakeTextLayout would still return a layout, but from the measuring context
    // and with nothing to draw it on.
    if (text.empty() || cr == nullptr) {
        return;
    }
    PangoLayout* layout =
        MakeTextLayout(app, text, format, rect.Width(), rect.Height(), align, wrap);
    if (layout == nullptr) {
        return;
    }
    double top = rect.top;
    if (wrap == TextWrap::kSingleLine) {
        PangoRectangle logical{};
        pango_layout_get_extents(layout, nullptr, &logical);
        // In a rect 40 high, text of 18432 units is 18 high and moves down by (40 - 18) / 2 = 11.
        // Text taller than the rect gets a negative offset and is clipped equally at top and
        // bottom.
        top += (rect.Height() - static_cast<double>(logical.height) / PANGO_SCALE) / 2;
    }
    cairo_save(cr);
    cairo_rectangle(cr, rect.left, rect.top, rect.Width(), rect.Height());
    cairo_clip(cr);
    cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
    // This has to follow cairo_clip, which clears the path and with it the current point where
    // Pango places the layout's top left corner.
    cairo_move_to(cr, rect.left, top);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

float MeasureTextWidth(const App& app, std::string_view text, TextFormat format) {
    return CeilDips(MeasuredExtents(app, text, format, kMeasureWidthDips, kMeasureLineHeightDips,
                                    TextWrap::kSingleLine)
                        .width);
}

// Wraps by the same rules as DrawText with kWrap, so pass the width of the rect the text will be
// drawn in.
float MeasureTextHeight(const App& app, std::string_view text, TextFormat format, float width) {
    return CeilDips(
        MeasuredExtents(app, text, format, width, kMeasureWrappedHeightDips, TextWrap::kWrap)
            .height);
}

}  // namespace nimbrel
