#pragma once

#include <filesystem>

typedef struct _cairo_surface cairo_surface_t;

namespace nimbrel {

struct App;

// Fills the App with the fixed demo receivers, displays, content status and history.
void FillDemoData(App& app);
// Writes the image surface as PNG; false on failure.
bool SavePng(cairo_surface_t* surface, const std::filesystem::path& path);
// Draws every page in both languages (plus the casting and reconnecting Home)
// into 12 PNGs in `folder`, at `scale` pixels per DIP. No display, no network,
// no user files. Returns 0 when all were written, 2 without graphics, 3 when
// any image failed (the others are still written).
int RenderUi(const std::filesystem::path& folder, float scale = 1.0f);

}  // namespace nimbrel
