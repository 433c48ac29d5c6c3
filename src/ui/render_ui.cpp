/*
 * Draws the interface's pages off screen with fixed sample data and saves them as PNG files.
 * RenderUi prepares one App, then changes its page, language and status between calls to
 * RenderPage, which paints into a fresh image surface and hands it to SavePng. Because the App is
 * reused, each change stays in force for the images that follow. The language is a process-wide
 * flag, which RenderUi puts back once the images are done.
 */
#include "ui/render_ui.h"

#include <cairo.h>

#include <array>
#include <cmath>
#include <string>
#include <system_error>

#include "ui/app.h"
#include "ui/frame.h"
#include "ui/ui_strings.h"

namespace nimbrel {

namespace {

// The page size before scaling. At scale 1.5 the images are 1650 by 1140 pixels.
constexpr int kWidthDips = 1100;
constexpr int kHeightDips = 760;

LinkTarget DemoReceiver(const char* name, const char* host, std::uint16_t port,
                        const char* fingerprint) {
    LinkTarget receiver;
    receiver.name = name;
    receiver.host = host;
    receiver.port = port;
    receiver.fingerprint = fingerprint;
    return receiver;
}

// Draws the App's current page in `language` and writes it to `path`.
bool RenderPage(App& app, UiLanguage language, const std::filesystem::path& path) {
    // Set before the text formats are created and the page is drawn, so that both see the language
    // of this image.
    UiLanguageIsEnglish = language == UiLanguage::kEnglish;
    if (!app.graphics.CreateTextFormats()) {
        return false;
    }
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, app.client_width, app.client_height);
    bool written = false;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        // Cairo returns an object in an error state rather than null, so the status is what tells
        // failure, and the destroy calls below are right on either path.
        cairo_t* cr = cairo_create(surface);
        if (cairo_status(cr) == CAIRO_STATUS_SUCCESS) {
            DrawPage(app, cr);
            // Finishes pending drawing before the surface's pixels are read for the file.
            cairo_surface_flush(surface);
            written = SavePng(surface, path);
        }
        cairo_destroy(cr);
    }
    cairo_surface_destroy(surface);
    return written;
}

}  // namespace

void FillDemoData(App& app) {
    // The sample covers different cases: receivers with and without a fingerprint, one with port
    // 0, and a landscape and a portrait display.
    SenderStatus& status = app.fallback_status;
    status.kind = StatusKind::kReady;
    status.text = "2 receivers found";
    status.reconnecting = false;
    status.receivers = {
        DemoReceiver("Nimbrel-Q410", "192.168.31.120", 48210, "demo"),
        DemoReceiver("会议室投影", "192.168.31.88", 48210, ""),
        DemoReceiver("Z7QP-1200", "192.168.3.5", 0, ""),
    };
    status.displays = {
        DisplayInfo{.index = 0, .device_name = "DP-1", .width = 1920, .height = 1080},
        DisplayInfo{.index = 1, .device_name = "HDMI-1", .width = 1080, .height = 1920},
    };

    ContentStatus& content = app.fallback_content_status;
    content.state = ContentState::kSending;
    content.percent = 46;
    content.code = -1;
    content.kind = protocol::ContentKind::kPhoto;
    content.receiver_name = "Nimbrel-Q410";
    content.file_name = "季度汇报.pptx";
    content.message.clear();

    app.history = {
        HistoryEntry{.name = "Nimbrel-Q410",
                     .host = "192.168.31.120",
                     .port = 48210,
                     .display_index = 0,
                     .time = "2026-11-10 21:05"},
        HistoryEntry{.name = "192.168.3.5",
                     .host = "192.168.3.5",
                     .port = 48210,
                     .display_index = 1,
                     .time = "2026-11-09 15:42"},
    };
    // Matches the host of the first sample receiver, and the display index below matches the first
    // sample display.
    app.selected_host = "192.168.31.120";
    app.selected_display = 0;
    app.demo_address.clear();
    // Where the data folder usually is; the render mode creates none.
    app.data_folder_text = "~/.local/share/Quillora";
}

bool SavePng(cairo_surface_t* surface, const std::filesystem::path& path) {
    return cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

int RenderUi(const std::filesystem::path& folder, float scale) {
    const bool was_english = UiLanguageIsEnglish;
    App app;
    if (!app.graphics.Init()) {
        // Nothing global has changed yet, so this early return has no language to restore.
        return 2;
    }
    FillDemoData(app);
    std::error_code ignored;
    // The error is dropped here because a folder that cannot be used makes the writes fail, and
    // those are counted and end in return value 3.
    std::filesystem::create_directories(folder, ignored);
    app.scale = scale;
    app.client_width = static_cast<int>(std::lround(kWidthDips * scale));
    app.client_height = static_cast<int>(std::lround(kHeightDips * scale));

    constexpr std::array<std::pair<Page, const char*>, kPageCount> kPages = {{
        {Page::kHome, "home"},
        {Page::kHistory, "history"},
        {Page::kSettings, "settings"},
        {Page::kDiagnostics, "diagnostics"},
        {Page::kAbout, "about"},
    }};
    int failures = 0;
    // Two languages times five pages give ten files, such as home-zh.png and about-en.png; the two
    // status variants below bring the total to 12.
    for (const UiLanguage language : {UiLanguage::kChinese, UiLanguage::kEnglish}) {
        const char* suffix = language == UiLanguage::kEnglish ? "-en.png" : "-zh.png";
        for (const auto& [page, name] : kPages) {
            app.page = page;
            if (!RenderPage(app, language, folder / (std::string(name) + suffix))) {
                ++failures;
            }
        }
    }

    app.page = Page::kHome;
    app.fallback_status.kind = StatusKind::kCasting;
    app.fallback_status.text = "Casting to Nimbrel-Q410 (TLS, certificate pinned, fast capture)";
    app.fallback_status.reconnecting = false;
    app.fallback_content_status.state = ContentState::kIdle;
    if (!RenderPage(app, UiLanguage::kChinese, folder / "home-casting-zh.png")) {
        ++failures;
    }
    // The kind stays kCasting from the previous image; only the text and the reconnecting flag
    // differ.
    app.fallback_status.text = "Connection lost; reconnecting (attempt 2)...";
    app.fallback_status.reconnecting = true;
    if (!RenderPage(app, UiLanguage::kChinese, folder / "home-reconnecting-zh.png")) {
        ++failures;
    }

    UiLanguageIsEnglish = was_english;
    return failures == 0 ? 0 : 3;
}

}  // namespace nimbrel
