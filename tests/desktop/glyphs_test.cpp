/*
 * Draws the glyphs with cairo into memory and checks the pixels and the context afterwards. One
 * test compares alpha pictures to see that the glyphs stay in their box and differ from each
 * other; the other sets up a drawing state, draws them all and reads that state back.
 */
#include "ui/glyphs.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nimbrel {
namespace {

constexpr int kSurfaceSize = 40;
// Both tests cast 0 to 15 to Glyph, so a glyph with a higher value is not covered until this count
// grows.
constexpr int kGlyphCount = 16;

// Alpha of every pixel after drawing `glyph` at size 20 centred on the pixel
// centre (20.5, 20.5), so its 20 × 20 box spans 10.5 to 30.5 on both axes.
std::vector<std::uint8_t> Render(Glyph glyph) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSurfaceSize, kSurfaceSize);
    cairo_t* cr = cairo_create(surface);
    DrawGlyph(cr, glyph, 20.5F, 20.5F, 20.0F, palette::kAccent);
    cairo_destroy(cr);
    // Cairo requires a flush before the pixels are read directly.
    cairo_surface_flush(surface);

    std::vector<std::uint8_t> alpha(kSurfaceSize * kSurfaceSize, 0);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < kSurfaceSize; ++y) {
        // The stride is in bytes and may exceed the row's width. ARGB32 pixels are native-endian
        // 32-bit words with alpha in the top byte, so the shift below works in either byte order.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (int x = 0; x < kSurfaceSize; ++x) {
            alpha[y * kSurfaceSize + x] = static_cast<std::uint8_t>(row[x] >> 24);
        }
    }
    cairo_surface_destroy(surface);
    return alpha;
}

TEST(Glyphs, EachDrawsItsOwnPictureInsideItsBox) {
    std::vector<std::vector<std::uint8_t>> pictures;
    for (int index = 0; index < kGlyphCount; ++index) {
        SCOPED_TRACE("glyph " + std::to_string(index));
        const std::vector<std::uint8_t> alpha = Render(static_cast<Glyph>(index));
        int inked_inside = 0;
        int inked_outside = 0;
        for (int y = 0; y < kSurfaceSize; ++y) {
            for (int x = 0; x < kSurfaceSize; ++x) {
                if (alpha[y * kSurfaceSize + x] == 0) {
                    continue;
                }
                // The box edges at 10.5 and 30.5 cut through pixels 10 and 30, so these partly
                // covered pixels still count as inside.
                const bool inside = x >= 10 && x <= 30 && y >= 10 && y <= 30;
                ++(inside ? inked_inside : inked_outside);
            }
        }
        // Even the stop square's outline covers more than 30 pixels.
        EXPECT_GT(inked_inside, 30);
        EXPECT_EQ(inked_outside, 0);
        // Only alpha is compared, so two glyphs must differ in shape or coverage; a different
        // colour would not be enough.
        for (std::size_t other = 0; other < pictures.size(); ++other) {
            EXPECT_TRUE(alpha != pictures[other]) << "same picture as glyph " << other;
        }
        pictures.push_back(alpha);
    }
}

TEST(Glyphs, LeaveTheCallersDrawingStateAsItWas) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
    cairo_t* cr = cairo_create(surface);
    // The matrix, source colour and line width differ from cairo's defaults, so a glyph that
    // resets them instead of restoring them is noticed.
    cairo_translate(cr, 3, 4);
    cairo_scale(cr, 2, 2);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_set_line_width(cr, 7);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_matrix_t before{};
    cairo_get_matrix(cr, &before);

    for (int index = 0; index < kGlyphCount; ++index) {
        DrawGlyph(cr, static_cast<Glyph>(index), 12, 12, 16, palette::kTextPrimary);
    }

    cairo_matrix_t after{};
    cairo_get_matrix(cr, &after);
    EXPECT_EQ(after.xx, before.xx);
    EXPECT_EQ(after.yy, before.yy);
    EXPECT_EQ(after.x0, before.x0);
    EXPECT_EQ(after.y0, before.y0);
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 0;
    // This call fails for a source that is not a plain colour, so a leftover gradient or surface
    // is caught too.
    ASSERT_EQ(cairo_pattern_get_rgba(cairo_get_source(cr), &red, &green, &blue, &alpha),
              CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(red, 1.0);
    EXPECT_EQ(green, 0.0);
    EXPECT_EQ(cairo_get_line_width(cr), 7.0);
    EXPECT_EQ(cairo_get_line_cap(cr), CAIRO_LINE_CAP_BUTT);
    EXPECT_EQ(cairo_get_line_join(cr), CAIRO_LINE_JOIN_MITER);
    // Cairo's save and restore do not cover the path, so a leftover path needs this check of its
    // own.
    EXPECT_FALSE(cairo_has_current_point(cr));
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

}  // namespace
}  // namespace nimbrel
