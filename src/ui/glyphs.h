#pragma once

#include <cstdint>

#include "ui/palette.h"

typedef struct _cairo cairo_t;

namespace nimbrel {

// The sixteen glyphs, drawn as strokes on a 20 × 20 grid.
enum class Glyph : std::uint8_t {
    kHouse = 0,
    kClock = 1,
    kGear = 2,
    kPulse = 3,
    kInfo = 4,
    kMonitor = 5,
    kRefresh = 6,
    kPhoto = 7,
    kDocument = 8,
    kCast = 9,
    kStop = 10,
    kControl = 11,
    kTrash = 12,
    kCheck = 13,
    kLock = 14,
    kAlert = 15,
};

// Draws `glyph` centred at (centre_x, centre_y), `size` DIPs wide, stroked
// with width max(1.2, 1.5 × size / 20), round caps and joins.
void DrawGlyph(cairo_t* cr, Glyph glyph, float centre_x, float centre_y, float size, Color colour);

}  // namespace nimbrel
