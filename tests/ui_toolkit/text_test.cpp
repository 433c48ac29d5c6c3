/*
 * Checks that text layout, measurement and drawing agree with each other at several scales. One
 * test shortens a long line and searches the whole canvas for stray ink, one feeds measured widths
 * back into layouts, and one compares measurements among themselves. The tests own the layouts
 * they get from MakeTextLayout and release each one with g_object_unref.
 */
#include "ui/text.h"

#include <glib-object.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <string>
#include <vector>

#include "canvas.h"

namespace nimbrel {
namespace {

using test::Canvas;
using test::Hex;
using test::SameColour;

constexpr const char* kLongText =
    "Casting to Conference room projector on the third floor (Encrypted, fast capture)";

TEST(DrawTextTest, LongSingleLineEndsInAnEllipsisInsideItsBox) {
    for (const double scale : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        Canvas canvas(200, 80, scale);
        App& app = canvas.app();
        const Rect box{20, 20, 140, 44};

        // Pixels alone cannot tell an ellipsis from text cut off at the edge, so the layout is
        // asked directly. The drawing below then checks the box.
        PangoLayout* layout =
            MakeTextLayout(app, kLongText, TextFormat::kBody, box.Width(), box.Height(),
                           TextAlign::kLeading, TextWrap::kSingleLine);
        ASSERT_NE(layout, nullptr);
        EXPECT_TRUE(pango_layout_is_ellipsized(layout));
        EXPECT_EQ(pango_layout_get_line_count(layout), 1);
        g_object_unref(layout);

        DrawText(app, kLongText, TextFormat::kBody, box, palette::kTextPrimary);
        int ink_inside = 0;
        for (int y = 0; y < canvas.height_px(); ++y) {
            for (int x = 0; x < canvas.width_px(); ++x) {
                // The box is in DIPs and the loop in pixels. At scale 1.5 the box covers pixels 30
                // to 209 across and 30 to 65 down; the right and bottom edges are exclusive.
                const bool inside = x >= box.left * scale && x < box.right * scale &&
                                    y >= box.top * scale && y < box.bottom * scale;
                const bool white = SameColour(canvas.Pixel(x, y), Color{1, 1, 1});
                if (inside) {
                    ink_inside += white ? 0 : 1;
                } else {
                    // ASSERT ends the test at the first stray pixel instead of reporting every
                    // one.
                    ASSERT_TRUE(white) << "ink at pixel " << x << ", " << y;
                }
            }
        }
        EXPECT_GT(ink_inside, 0);
    }
}

TEST(MeasureTextTest, MeasuredWidthHoldsTheTextWhenDrawnAtAnyScale) {
    // Buttons and badges size their text boxes by MeasureTextWidth; the drawn
    // text must then fit without an ellipsis.
    const std::vector<std::string> texts = {"Start casting", "Search again",    "Encrypted",
                                            "开始投屏",      "192.168.100.254", "Wi"};
    // At a fractional scale a width in whole DIPs need not end on a whole pixel: 41 DIPs at 1.25
    // are 51.25 pixels. Such widths must still hold the text.
    for (const double scale : {1.0, 1.25, 1.5, 2.0, 3.0}) {
        Canvas canvas(100, 100, scale);
        App& app = canvas.app();
        for (const std::string& text : texts) {
            for (const TextFormat format :
                 {TextFormat::kBody, TextFormat::kEmphasis, TextFormat::kBadge}) {
                const float width = MeasureTextWidth(app, text, format);
                // The measured width goes in with nothing added, so a measurement that is even
                // slightly short shows up as an ellipsis.
                PangoLayout* layout = MakeTextLayout(app, text, format, width, 20,
                                                     TextAlign::kLeading, TextWrap::kSingleLine);
                EXPECT_FALSE(pango_layout_is_ellipsized(layout))
                    << text << " at scale " << scale << ", width " << width;
                g_object_unref(layout);
            }
        }
    }
}

TEST(MeasureTextTest, WidthCountsTrailingSpacesAndHeightGrowsWithWrapping) {
    Canvas canvas(100, 100);
    App& app = canvas.app();
    const float word = MeasureTextWidth(app, "Receiver", TextFormat::kBody);
    EXPECT_GT(word, 0);
    // Three spaces must add more than 6 DIPs, over 2 each. Measuring only the inked part would
    // give both strings the same width.
    EXPECT_GT(MeasureTextWidth(app, "Receiver   ", TextFormat::kBody), word + 6);
    EXPECT_EQ(MeasureTextWidth(app, "Receiver", TextFormat::kBody), word);  // whole DIPs

    const float one_line = MeasureTextHeight(app, "Receiver", TextFormat::kBody, 400);
    // At 120 DIPs the long text must take at least four lines. Comparing with the height of one
    // line keeps the check free of the font's exact line height.
    const float wrapped = MeasureTextHeight(app, kLongText, TextFormat::kBody, 120);
    EXPECT_GT(one_line, 14);
    EXPECT_GE(wrapped, 4 * one_line);
}

}  // namespace
}  // namespace nimbrel
