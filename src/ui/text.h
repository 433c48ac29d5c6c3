#pragma once

#include <string_view>

#include "ui/geometry.h"
#include "ui/graphics.h"
#include "ui/palette.h"

typedef struct _PangoLayout PangoLayout;

namespace nimbrel {

struct App;

enum class TextAlign { kLeading, kCentre, kTrailing };
enum class TextWrap { kSingleLine, kWrap };

// A Pango layout of `text` in `format`, max_width × max_height DIPs (values
// below 1 are raised to 1). Single-line layouts end in an ellipsis when the
// text does not fit. The caller owns the result (g_object_unref).
PangoLayout* MakeTextLayout(const App& app, std::string_view text, TextFormat format,
                            float max_width, float max_height, TextAlign align, TextWrap wrap);

// Draws `text` into `rect` on the frame's target, clipped to the rect.
// Single-line text is centred vertically, wrapped text starts at the top.
// Nothing for empty text.
void DrawText(const App& app, std::string_view text, TextFormat format, const Rect& rect,
              Color colour, TextAlign align = TextAlign::kLeading,
              TextWrap wrap = TextWrap::kSingleLine);

// Width of one line of `text` (trailing white space included), rounded up.
float MeasureTextWidth(const App& app, std::string_view text, TextFormat format);
// Height of `text` wrapped at `width`, rounded up.
float MeasureTextHeight(const App& app, std::string_view text, TextFormat format, float width);

}  // namespace nimbrel
