#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/geometry.h"
#include "ui/glyphs.h"
#include "ui/palette.h"

namespace nimbrel {

struct App;

enum class ButtonType { kSecondary = 0, kPrimary = 1, kGhost = 2 };

// Appends a click target to the frame being drawn.
void AddClickTarget(App& app, const Rect& rect, std::uint32_t id, std::function<void()> action,
                    std::string tooltip = {});
// Id of the last-registered target containing (x, y) in DIPs, edges included; 0 if none.
std::uint32_t HitTest(const App& app, float x, float y);

// Glyph at `size` centred at the point.
void Icon(const App& app, Glyph glyph, float centre_x, float centre_y, float size, Color colour);
// The logo stretched into `rect`; an Accent rounded square without it.
void DrawLogo(const App& app, const Rect& rect);
// Title (36 high) at (x, y) and subtitle (20 high) at (x, y + 38), up to `right`.
void PageHeader(const App& app, float x, float y, float right, std::string_view title,
                std::string_view subtitle);
void Card(const App& app, const Rect& rect);
void Banner(const App& app, const Rect& rect, Color fill, Color text_colour, Glyph glyph,
            std::string_view title, std::string_view text);
// Returns the badge's left edge.
float Badge(const App& app, float right, float centre_y, std::string_view text, Color fill,
            Color text_colour, std::optional<Glyph> glyph = std::nullopt);
void Button(App& app, const Rect& rect, std::string_view text, std::optional<Glyph> glyph,
            ButtonType type, bool enabled, std::uint32_t id, std::function<void()> action,
            std::string tooltip = {});
void Toggle(App& app, float right, float centre_y, bool value, bool enabled, std::uint32_t id,
            std::function<void()> action);
// Returns the control's width.
float Segmented(App& app, float right, float centre_y, const std::vector<std::string>& labels,
                int selected, bool enabled, std::uint32_t base_id,
                std::function<void(int index)> action);

}  // namespace nimbrel
