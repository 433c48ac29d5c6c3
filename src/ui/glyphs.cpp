#include "ui/glyphs.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace nimbrel {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kGridSize = 20.0;

double Radians(double degrees) {
    return degrees * kPi / 180.0;
}

struct Point {
    double x = 0;
    double y = 0;
};

// Path helpers in grid units. Every glyph is a handful of strokes; dots are
// the only fills.
class Pen {
  public:
    Pen(cairo_t* cr, double line_width) : cr_(cr), line_width_(line_width) {}

    double LineWidth() const { return line_width_; }

    void Polyline(std::initializer_list<Point> points) {
        Path(points);
        cairo_stroke(cr_);
    }

    void Polygon(std::initializer_list<Point> points) {
        Path(points);
        cairo_close_path(cr_);
        cairo_stroke(cr_);
    }

    void Circle(double cx, double cy, double radius) {
        cairo_new_sub_path(cr_);
        cairo_arc(cr_, cx, cy, radius, 0, 2 * kPi);
        cairo_stroke(cr_);
    }

    // Clockwise arc (y points down) from `from_deg` to `to_deg`.
    void Arc(double cx, double cy, double radius, double from_deg, double to_deg) {
        cairo_new_sub_path(cr_);
        cairo_arc(cr_, cx, cy, radius, Radians(from_deg), Radians(to_deg));
        cairo_stroke(cr_);
    }

    void RoundedRect(double x0, double y0, double x1, double y1, double radius) {
        AddRoundedRect(x0, y0, x1, y1, radius);
        cairo_stroke(cr_);
    }

    // An open arrow head: two wings of `length` meeting at `tip`, the arrow
    // travelling in direction `angle_deg`.
    void ArrowHead(Point tip, double angle_deg, double length) {
        const double back = Radians(angle_deg + 180.0);
        const double spread = Radians(42.0);
        cairo_move_to(cr_, tip.x + length * std::cos(back + spread),
                      tip.y + length * std::sin(back + spread));
        cairo_line_to(cr_, tip.x, tip.y);
        cairo_line_to(cr_, tip.x + length * std::cos(back - spread),
                      tip.y + length * std::sin(back - spread));
        cairo_stroke(cr_);
    }

    // A filled dot that stays visibly rounder than the strokes around it.
    void Dot(double cx, double cy, double radius) {
        cairo_new_sub_path(cr_);
        cairo_arc(cr_, cx, cy, std::max(radius, 0.62 * line_width_), 0, 2 * kPi);
        cairo_fill(cr_);
    }

    void AddRoundedRect(double x0, double y0, double x1, double y1, double radius) {
        cairo_new_sub_path(cr_);
        cairo_arc(cr_, x1 - radius, y0 + radius, radius, Radians(-90), 0);
        cairo_arc(cr_, x1 - radius, y1 - radius, radius, 0, Radians(90));
        cairo_arc(cr_, x0 + radius, y1 - radius, radius, Radians(90), Radians(180));
        cairo_arc(cr_, x0 + radius, y0 + radius, radius, Radians(180), Radians(270));
        cairo_close_path(cr_);
    }

    cairo_t* Cairo() const { return cr_; }

  private:
    void Path(std::initializer_list<Point> points) {
        cairo_new_sub_path(cr_);
        for (const Point& p : points) {
            cairo_line_to(cr_, p.x, p.y);
        }
    }

    cairo_t* cr_ = nullptr;
    double line_width_ = 1.5;
};

Point OnCircle(double cx, double cy, double radius, double angle_deg) {
    return Point{cx + radius * std::cos(Radians(angle_deg)),
                 cy + radius * std::sin(Radians(angle_deg))};
}

void House(Pen& pen) {
    pen.Polyline({{2.5, 10}, {10, 3.125}, {17.5, 10}});
    pen.Polyline({{5, 8.125}, {5, 16.25}, {15, 16.25}, {15, 8.125}});
    pen.Polyline({{8.75, 16.25}, {8.75, 12.5}, {11.25, 12.5}, {11.25, 16.25}});
}

void Clock(Pen& pen) {
    // A dial whose rim turns back on itself: the arrow runs anticlockwise.
    const double r = 6.875;
    const double start_deg = 205;
    pen.Arc(10, 10, r, start_deg, start_deg + 295);
    pen.ArrowHead(OnCircle(10, 10, r, start_deg), start_deg - 90 + 14, 3.0);
    pen.Polyline({{10, 6.25}, {10, 10}, {12.5, 11.25}});
}

void Gear(Pen& pen) {
    pen.Circle(10, 10, 5);
    pen.Circle(10, 10, 1.875);
    for (int i = 0; i < 8; ++i) {
        const double angle = 45.0 * i;
        pen.Polyline({OnCircle(10, 10, 5.25, angle), OnCircle(10, 10, 7.5, angle)});
    }
}

void Pulse(Pen& pen) {
    pen.Polyline(
        {{2.5, 10}, {6.25, 10}, {8.125, 4.375}, {11.875, 15.625}, {13.75, 10}, {17.5, 10}});
}

void Info(Pen& pen) {
    pen.Circle(10, 10, 7.5);
    pen.Polyline({{10, 9.375}, {10, 13.75}});
    pen.Dot(10, 6.25, 1.05);
}

void Monitor(Pen& pen) {
    pen.RoundedRect(2.5, 3.75, 17.5, 13.75, 1.75);
    pen.Polyline({{10, 13.75}, {10, 16.25}});
    pen.Polyline({{6.25, 16.25}, {13.75, 16.25}});
}

void Refresh(Pen& pen) {
    const double r = 6.875;
    const double end_deg = 265;  // the gap sits at the upper right
    pen.Arc(10, 10, r, end_deg - 300, end_deg);
    pen.ArrowHead(OnCircle(10, 10, r, end_deg), end_deg + 90 - 14, 3.0);
}

void Photo(Pen& pen) {
    pen.RoundedRect(2.5, 3.75, 17.5, 16.25, 2);
    pen.Dot(13.125, 7.5, 1.5);
    pen.Polyline({{2.5, 15}, {7.5, 10}, {13.75, 16.25}});
    pen.Polyline({{11.25, 13.75}, {13.125, 11.875}, {17.5, 16.25}});
}

void Document(Pen& pen) {
    pen.Polygon({{5, 2.5}, {11.25, 2.5}, {15, 6.25}, {15, 17.5}, {5, 17.5}});
    pen.Polyline({{11.25, 2.5}, {11.25, 6.25}, {15, 6.25}});
    pen.Polyline({{7.5, 10}, {12.5, 10}});
    pen.Polyline({{7.5, 13.75}, {12.5, 13.75}});
}

// The outline of a screen (2.5, 3.75) to (17.5, 13.75), drawn clockwise from
// the lower edge at `from_x`, and ending on the right edge at `to_y` or,
// when `to_y` is below the screen, along the lower edge back to `to_x`.
void OpenScreen(Pen& pen, double from_x, double to_x, double to_y) {
    constexpr double kLeft = 2.5;
    constexpr double kTop = 3.75;
    constexpr double kRight = 17.5;
    constexpr double kBottom = 13.75;
    constexpr double kRadius = 1.75;
    cairo_t* cr = pen.Cairo();
    cairo_new_sub_path(cr);
    cairo_move_to(cr, from_x, kBottom);
    cairo_arc(cr, kLeft + kRadius, kBottom - kRadius, kRadius, Radians(90), Radians(180));
    cairo_arc(cr, kLeft + kRadius, kTop + kRadius, kRadius, Radians(180), Radians(270));
    cairo_arc(cr, kRight - kRadius, kTop + kRadius, kRadius, Radians(270), Radians(360));
    if (to_y < kBottom) {
        cairo_line_to(cr, kRight, to_y);
    } else {
        cairo_arc(cr, kRight - kRadius, kBottom - kRadius, kRadius, 0, Radians(90));
        cairo_line_to(cr, to_x, kBottom);
    }
    cairo_stroke(cr);
}

void Cast(Pen& pen) {
    // The screen's lower edge opens where the arrow rises into it.
    OpenScreen(pen, 6.25, 13.75, 13.75);
    pen.Polyline({{10, 17.5}, {10, 8.125}});
    pen.ArrowHead({10, 8.125}, -90, 3.25);
}

void Stop(Pen& pen) {
    pen.RoundedRect(5, 5, 15, 15, 2.25);
}

void Control(Pen& pen) {
    // A screen whose lower right corner gives way to a pointer.
    OpenScreen(pen, 8.75, 17.5, 8.75);
    pen.Polygon({{10.625, 8.75}, {17.5, 12.5}, {14.375, 13.75}, {12.5, 16.875}});
}

void Trash(Pen& pen) {
    pen.Polyline({{2.5, 5}, {17.5, 5}});
    pen.Polyline({{7.5, 5}, {7.5, 2.5}, {12.5, 2.5}, {12.5, 5}});
    pen.Polyline({{4.375, 5}, {5.625, 17.5}, {14.375, 17.5}, {15.625, 5}});
    pen.Polyline({{8.75, 8.75}, {8.75, 13.75}});
    pen.Polyline({{11.25, 8.75}, {11.25, 13.75}});
}

void Check(Pen& pen) {
    pen.Polyline({{3.75, 10.625}, {7.5, 14.375}, {16.25, 5.625}});
}

void Lock(Pen& pen) {
    pen.RoundedRect(3.75, 8.75, 16.25, 17.5, 1.75);
    cairo_t* cr = pen.Cairo();
    cairo_new_sub_path(cr);
    cairo_move_to(cr, 6.25, 8.75);
    cairo_arc(cr, 10, 6.25, 3.75, Radians(180), Radians(360));
    cairo_line_to(cr, 13.75, 8.75);
    cairo_stroke(cr);
    pen.Dot(10, 13.125, 1.25);
}

void Alert(Pen& pen) {
    pen.Circle(10, 10, 7.5);
    pen.Polyline({{10, 6.25}, {10, 10.625}});
    pen.Dot(10, 13.75, 1.05);
}

}  // namespace

void DrawGlyph(cairo_t* cr, Glyph glyph, float centre_x, float centre_y, float size, Color colour) {
    if (cr == nullptr || !(size > 0)) {
        return;
    }
    const double scale = size / kGridSize;
    // Lines sit on multiples of 1.25 grid units, whole pixels at 16 DIPs; with
    // the centre on a pixel centre they land on pixel centres and stay crisp.
    double x = centre_x;
    double y = centre_y;
    cairo_user_to_device(cr, &x, &y);
    x = std::floor(x) + 0.5;
    y = std::floor(y) + 0.5;
    cairo_device_to_user(cr, &x, &y);
    const double line_width_dip = std::max(1.2, 1.5 * size / kGridSize);

    cairo_save(cr);
    cairo_new_path(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, scale, scale);
    cairo_translate(cr, -kGridSize / 2, -kGridSize / 2);
    cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
    cairo_set_line_width(cr, line_width_dip / scale);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_miter_limit(cr, 10);
    cairo_set_dash(cr, nullptr, 0, 0);

    Pen pen(cr, line_width_dip / scale);
    switch (glyph) {
        case Glyph::kHouse:
            House(pen);
            break;
        case Glyph::kClock:
            Clock(pen);
            break;
        case Glyph::kGear:
            Gear(pen);
            break;
        case Glyph::kPulse:
            Pulse(pen);
            break;
        case Glyph::kInfo:
            Info(pen);
            break;
        case Glyph::kMonitor:
            Monitor(pen);
            break;
        case Glyph::kRefresh:
            Refresh(pen);
            break;
        case Glyph::kPhoto:
            Photo(pen);
            break;
        case Glyph::kDocument:
            Document(pen);
            break;
        case Glyph::kCast:
            Cast(pen);
            break;
        case Glyph::kStop:
            Stop(pen);
            break;
        case Glyph::kControl:
            Control(pen);
            break;
        case Glyph::kTrash:
            Trash(pen);
            break;
        case Glyph::kCheck:
            Check(pen);
            break;
        case Glyph::kLock:
            Lock(pen);
            break;
        case Glyph::kAlert:
            Alert(pen);
            break;
    }
    cairo_restore(cr);
}

}  // namespace nimbrel
