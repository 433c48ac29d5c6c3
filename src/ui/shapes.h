#pragma once

#include "ui/geometry.h"
#include "ui/palette.h"

namespace nimbrel {

struct App;

// Fills `rect` with corner `radius` (a plain rectangle when radius <= 0).
void FillRounded(const App& app, const Rect& rect, float radius, Color colour);
// Strokes the outline of `rect` inset by 0.5 on every side.
void StrokeRounded(const App& app, const Rect& rect, float radius, Color colour, float line_width);
void FillCircle(const App& app, float centre_x, float centre_y, float radius, Color colour);
// A straight line with round caps.
void DrawLine(const App& app, float x0, float y0, float x1, float y1, Color colour,
              float line_width);

}  // namespace nimbrel
