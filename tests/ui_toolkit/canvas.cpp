/*
 * Gives widget tests an in-memory cairo image to draw on and reads single pixels back. The
 * constructor makes the image's context the app's frame target and scales it, so that tests draw
 * in DIPs and can then read by pixel or by DIP point. Reads flush cairo first, since the bytes are
 * taken straight from the image.
 */
#include "canvas.h"

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "ui/ui_strings.h"

namespace nimbrel::test {

Canvas::Canvas(int width_dips, int height_dips, double scale)
    : scale_(scale),
      width_px_(static_cast<int>(std::ceil(width_dips * scale))),
      height_px_(static_cast<int>(std::ceil(height_dips * scale))) {
    UiLanguageIsEnglish = true;
    if (!app_.graphics.Init()) {
        throw std::runtime_error("graphics could not be set up");
    }
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_px_, height_px_);
    cr_ = cairo_create(surface_);
    cairo_set_source_rgb(cr_, 1, 1, 1);
    cairo_paint(cr_);
    cairo_scale(cr_, scale, scale);
    app_.scale = static_cast<float>(scale);
    app_.client_width = width_px_;
    app_.client_height = height_px_;
    app_.graphics.target = cr_;
}

Canvas::~Canvas() {
    // app_ is a member and outlives this body, so it must let go of the context before that is
    // destroyed.
    app_.graphics.target = nullptr;
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

Color Canvas::Pixel(int x_px, int y_px) const {
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    std::uint32_t argb = 0;
    // An ARGB32 pixel is a 32-bit word in native byte order, so the shifts below pick the right
    // channels on any machine. Rows are stride bytes apart.
    std::memcpy(&argb, data + y_px * stride + x_px * 4, sizeof argb);
    return Color{((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                 (argb & 0xFF) / 255.0};
}

Color Canvas::PixelAtDips(double x, double y) const {
    return Pixel(static_cast<int>(x * scale_), static_cast<int>(y * scale_));
}

void Canvas::WritePng(const char* path) const {
    cairo_surface_flush(surface_);
    cairo_surface_write_to_png(surface_, path);
}

bool SameColour(Color a, Color b) {
    // One step, 1/255 times 255, can come out slightly above 1 in floating point, hence 1.01.
    const auto close = [](double x, double y) { return std::abs(x - y) * 255 <= 1.01; };
    return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b);
}

std::string Hex(Color colour) {
    // One '#', six digits and the closing zero fill the eight bytes.
    char text[8] = {};
    std::snprintf(text, sizeof text, "#%02X%02X%02X",
                  static_cast<unsigned>(std::lround(colour.r * 255)),
                  static_cast<unsigned>(std::lround(colour.g * 255)),
                  static_cast<unsigned>(std::lround(colour.b * 255)));
    return text;
}

}  // namespace nimbrel::test
