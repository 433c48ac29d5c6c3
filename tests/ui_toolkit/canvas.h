#pragma once

#include <cstdint>
#include <string>

#include "ui/app.h"
#include "ui/palette.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace nimbrel::test {

// An App whose frame target is a white ARGB32 image of width × height DIPs
// at `scale` pixels per DIP, for drawing widgets without a window.
class Canvas {
  public:
    Canvas(int width_dips, int height_dips, double scale = 1.0);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    App& app() { return app_; }
    cairo_t* cr() const { return cr_; }
    int width_px() const { return width_px_; }
    int height_px() const { return height_px_; }

    // The colour of pixel (x, y), after flushing the drawing.
    Color Pixel(int x_px, int y_px) const;
    // The colour under DIP point (x, y).
    Color PixelAtDips(double x, double y) const;

    // Writes the image to `path` (to look at a failure).
    void WritePng(const char* path) const;

  private:
    App app_;
    double scale_;
    int width_px_;
    int height_px_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
};

// True when every channel of `a` and `b` differs by at most one 8-bit step.
bool SameColour(Color a, Color b);
// "#RRGGBB", for failure messages.
std::string Hex(Color colour);

}  // namespace nimbrel::test
