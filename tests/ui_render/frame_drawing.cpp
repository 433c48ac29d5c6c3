/*
 * Draws a page onto a cairo image that is then thrown away, since callers want only the click
 * targets it leaves in the App. Counting and running targets search that list by id.
 */
#include "frame_drawing.h"

#include <cairo.h>

#include "ui/frame.h"

namespace nimbrel::test {

void DrawFrame(App& app) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, app.client_width, app.client_height);
    cairo_t* cr = cairo_create(surface);
    DrawPage(app, cr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

int CountTargets(const App& app, std::uint32_t first, std::uint32_t count) {
    int found = 0;
    for (const ClickTarget& target : app.click_targets) {
        if (target.id >= first && target.id < first + count) {
            ++found;
        }
    }
    return found;
}

bool RunTarget(App& app, std::uint32_t id) {
    for (const ClickTarget& target : app.click_targets) {
        if (target.id == id && target.action) {
            // Returns right after the action, which may change the list being walked.
            target.action();
            return true;
        }
    }
    return false;
}

}  // namespace nimbrel::test
