#pragma once

#include <cstdint>

#include "ui/app.h"

namespace nimbrel::test {

// Draws one frame of `app` (its page, at its client size) on an off-screen
// image, so that its click targets are those of that frame.
void DrawFrame(App& app);

// The number of click targets of the last frame with ids in [first, first + count).
int CountTargets(const App& app, std::uint32_t first, std::uint32_t count);

// Runs the action of the last frame's target `id`; false when there is none.
bool RunTarget(App& app, std::uint32_t id);

}  // namespace nimbrel::test
