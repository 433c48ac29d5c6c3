#pragma once

#include <cstdint>

typedef struct _cairo cairo_t;

namespace nimbrel {

struct App;

// One frame of the main window on `cr`: background, logo and product name,
// rail, the current page, the keyboard focus ring and the hot target's
// tooltip. Rebuilds the click targets and the address box request. The
// drawing is scaled by app.scale.
void DrawPage(App& app, cairo_t* cr);
void DrawRail(App& app);
void DrawTooltip(const App& app);
// A 2-DIP Accent ring around the focused target, when it is in this frame.
void DrawFocusRing(const App& app);

// Keyboard focus: the next (or previous) target after app.focus_id in
// drawing order, wrapping around; 0 when the frame has no target.
std::uint32_t NextFocusId(const App& app, bool backwards);
// Runs the focused target's action; false when no target has the focus.
bool ActivateFocused(App& app);

}  // namespace nimbrel
