/*
 * Fills and strokes simple shapes with cairo on app.graphics.target, drawing nothing when that is
 * null. Each drawing function starts a new path, so points left by earlier drawing do not join in.
 * The stroking functions save and restore the cairo state to keep line settings local, while the
 * fills leave their colour set as the source.
 */
#include "ui/shapes.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "ui/app.h"

namespace nimbrel {

namespace {

// Adds a rounded rectangle to the path; a radius larger than half the
// shorter side is reduced to it.
void RoundedPath(cairo_t* cr, double left, double top, double right, double bottom, double radius) {
    const double width = right - left;
    const double height = bottom - top;
    const double r = std::min(radius, std::min(width, height) / 2);
    if (r <= 0) {
        cairo_rectangle(cr, left, top, width, height);
        return;
    }
    cairo_new_sub_path(cr);
    // The arcs run clockwise from the top right corner. Cairo links each one to the last with a
    // straight edge, and closing the path adds the top edge.
    cairo_arc(cr, right - r, top + r, r, -M_PI / 2, 0);
    cairo_arc(cr, right - r, bottom - r, r, 0, M_PI / 2);
    cairo_arc(cr, left + r, bottom - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, left + r, top + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void SetColour(cairo_t* cr, Color colour) {
    cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
}

}  // namespace

void FillRounded(const App& app, const Rect& rect, float radius, Color colour) {
    cairo_t* cr = app.graphics.target;
    if (cr == nullptr || rect.Width() <= 0 || rect.Height() <= 0) {
        return;
    }
    cairo_new_path(cr);
    RoundedPath(cr, rect.left, rect.top, rect.right, rect.bottom, radius);
    SetColour(cr, colour);
    cairo_fill(cr);
}

void StrokeRounded(const App& app, const Rect& rect, float radius, Color colour, float line_width) {
    cairo_t* cr = app.graphics.target;
    // The inset below takes 1 from each dimension, so a smaller rect has no outline left.
    if (cr == nullptr || rect.Width() <= 1 || rect.Height() <= 1) {
        return;
    }
    cairo_save(cr);
    cairo_new_path(cr);
    // With left = 10, a line of width 1 is centred on 10.5 and covers 10 to 11; one of width 3
    // covers 9 to 12 and so leaves the rect.
    RoundedPath(cr, rect.left + 0.5, rect.top + 0.5, rect.right - 0.5, rect.bottom - 0.5, radius);
    SetColour(cr, colour);
    cairo_set_line_width(cr, line_width);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void FillCircle(const App& app, float centre_x, float centre_y, float radius, Color colour) {
    cairo_t* cr = app.graphics.target;
    if (cr == nullptr || radius <= 0) {
        return;
    }
    cairo_new_path(cr);
    cairo_arc(cr, centre_x, centre_y, radius, 0, 2 * M_PI);
    SetColour(cr, colour);
    cairo_fill(cr);
}

void DrawLine(const App& app, float x0, float y0, float x1, float y1, Color colour,
              float line_width) {
    cairo_t* cr = app.graphics.target;
    if (cr == nullptr) {
        return;
    }
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    SetColour(cr, colour);
    cairo_set_line_width(cr, line_width);
    // Round caps reach half of line_width past both end points and turn a line of zero length into
    // a dot.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
    cairo_restore(cr);
}

}  // namespace nimbrel
