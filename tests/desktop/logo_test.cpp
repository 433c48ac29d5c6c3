#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "ui/graphics.h"

namespace nimbrel {
namespace {

std::uint8_t AlphaAt(cairo_surface_t* image, int x, int y) {
    const unsigned char* row =
        cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
    return static_cast<std::uint8_t>(reinterpret_cast<const std::uint32_t*>(row)[x] >> 24);
}

// The icon rendered at build time and compiled into the UI library is the
// logo the window draws; a renamed file or resource path would silently
// leave the window with the plain fallback square.
TEST(Logo, IsTheCompiledInApplicationIcon) {
    Graphics graphics;
    ASSERT_TRUE(graphics.Init());
    cairo_surface_t* logo = graphics.Logo();
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(logo), 256);
    EXPECT_EQ(cairo_image_surface_get_height(logo), 256);
    cairo_surface_flush(logo);
    // A rounded tile: clear in the corners, opaque in the middle.
    EXPECT_EQ(AlphaAt(logo, 0, 0), 0);
    EXPECT_EQ(AlphaAt(logo, 255, 255), 0);
    EXPECT_EQ(AlphaAt(logo, 128, 128), 255);
}

}  // namespace
}  // namespace nimbrel
