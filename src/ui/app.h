#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/history.h"
#include "app/preferences.h"
#include "net/known_receivers.h"
#include "sender/content_status.h"
#include "sender/sender_controller.h"
#include "sender/sender_status.h"
#include "ui/click_target.h"
#include "ui/geometry.h"
#include "ui/graphics.h"
#include "ui/palette.h"
#include "ui/ui_worker.h"
#include "ui/window_shell.h"

namespace nimbrel {

enum class DesktopSession { kX11, kWayland };

// Pages of the main window.
enum class Page : std::uint8_t {
    kHome = 0,
    kHistory = 1,
    kSettings = 2,
    kDiagnostics = 3,
    kAbout = 4
};
inline constexpr int kPageCount = 5;

// All user-interface state of the main window. Read and written on the
// window thread only; other threads hand results over through shell->Post.
struct App {
    App();
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    WindowShell* shell = nullptr;  // not owned; null in the render mode
    Page page = Page::kHome;
    bool closing = false;     // set when the main window is being destroyed
    float scale = 1.0f;       // pixels per DIP applied by DrawPage (1 in the GTK window)
    int client_width = 1100;  // pixels
    int client_height = 760;  // pixels
    std::vector<HistoryEntry> history;
    Preferences preferences;
    // Declared before the worker: the worker is joined first (its bodies call
    // the controller), then the controller is destroyed.
    std::unique_ptr<SenderController> controller;
    UiWorker worker;
    std::string selected_host;
    std::int32_t selected_display = -1;
    std::string demo_address;  // shown in place of the address box when there is none
    std::string notice;
    Color notice_colour = palette::kTextSecondary;
    std::string export_message;
    // Whether the X server offers the fast capture (MIT-SHM and DAMAGE), as the
    // window found at start; unset when it could not ask (no X connection, the
    // render mode, a Wayland session). Diagnostics and the log then name the fast
    // capture.
    std::optional<bool> fast_capture_supported;
    // The kind of desktop the window found at start; on Wayland the screen is
    // shared through the desktop portal, and Diagnostics, the log and About say so.
    // The render mode shows an X11 desktop.
    DesktopSession desktop_session = DesktopSession::kX11;
    // The data folder as Diagnostics shows it; empty means DataFolder(). The
    // render mode sets a demo path so that it creates no folder.
    std::string data_folder_text;
    // Host of the last cast the user started; the error banner offers to trust
    // its new certificate when that cast failed on a changed one.
    std::string last_cast_host;
    // The pinned receivers the backend uses; null in the render mode.
    std::shared_ptr<KnownReceivers> known_receivers;
    std::vector<ClickTarget> click_targets;
    std::uint32_t hot_id = 0;
    std::uint32_t pressed_id = 0;
    // Keyboard focus: the id of the focused target, 0 none. Tab and Shift+Tab
    // move it over the targets in drawing order; DrawPage rings it.
    std::uint32_t focus_id = 0;
    Rect address_box_rect;
    Rect placed_address_box_rect;
    bool address_box_visible = false;
    Graphics graphics;
    SenderStatus fallback_status;
    ContentStatus fallback_content_status;
};

// DIP width and height of the client area.
inline float ClientWidthDips(const App& app) {
    return app.client_width / app.scale;
}
inline float ClientHeightDips(const App& app) {
    return app.client_height / app.scale;
}
// The content's right edge on every page: min(1116, client width in DIPs - 28).
float ContentRight(const App& app);

}  // namespace nimbrel
