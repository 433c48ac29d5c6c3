// Where the window draws its targets, taken from the program's own page code:
// the page drawn off screen for the state the test has brought the window to.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sender/sender_status.h"
#include "ui/app.h"
#include "ui/geometry.h"
#include "x_driver.h"

namespace nimbrel::window_testing {

struct PageState {
    Page page = Page::kHome;
    bool english = true;
    StatusKind kind = StatusKind::kReady;
    int width = 1100;  // the drawing area's size in logical pixels
    int height = 760;
};

struct PageFrame {
    std::map<std::uint32_t, Rect> targets;  // by id
    Rect address_box;
    bool address_box_visible = false;
    Screenshot image;
};

// Draws the page as the window would for `state` (no receivers, no content
// job, no notice) and returns its targets and pixels.
PageFrame RenderPage(const PageState& state);

}  // namespace nimbrel::window_testing
