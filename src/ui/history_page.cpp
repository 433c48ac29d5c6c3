/*
 * Draws the list of past casts, with a button to clear it and two buttons per row to cast again or
 * delete. Nothing is kept between frames: the rows come from app.history, and the click handlers
 * hold only a reference to the App and a row index. A handler changes the App, saves the history
 * where it altered it, and calls Invalidate. Because a handler runs after the frame that created
 * it, the row handlers check their index again first.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "app/history.h"
#include "ui/app.h"
#include "ui/app_ops.h"
#include "ui/pages.h"
#include "ui/shapes.h"
#include "ui/text.h"
#include "ui/ui_strings.h"
#include "ui/widgets.h"

namespace nimbrel {

namespace {

constexpr float kLeft = 76;
// The card starts at 120, so 4 remain above the first row. Its bottom at 128 + 64 * rows leaves
// the same 4 below the last.
constexpr float kListTop = 124;
constexpr float kRowHeight = 64;

// Without a shell there is nobody to ask, so nothing is deleted. The list is emptied only inside
// the callback given to AskYesNo, which uses the App by reference.
void ClearHistory(App& app) {
    if (app.shell == nullptr) {
        return;
    }
    app.shell->AskYesNo(std::string(UiString(35)), [&app] {
        app.history.clear();
        SaveHistoryOrSaySo(app);
        Invalidate(app);
    });
}

void DeleteHistoryEntry(App& app, std::size_t index) {
    // The index dates from the frame in which the row was drawn, and the list may have become
    // shorter since.
    if (index >= app.history.size()) {
        return;
    }
    app.history.erase(app.history.begin() + static_cast<std::ptrdiff_t>(index));
    SaveHistoryOrSaySo(app);
    Invalidate(app);
}

// Casts again to the stored host and port of row `index`, from Home.
void ReconnectFromHistory(App& app, std::size_t index) {
    if (index >= app.history.size()) {
        return;
    }
    // A copy, so that moving it into StartCastToAddress leaves the stored row intact. The host and
    // display index are read from it before that move.
    HistoryEntry entry = app.history[index];
    app.page = Page::kHome;
    if (app.shell != nullptr) {
        app.shell->SetAddressText(entry.host);
    } else {
        app.demo_address = entry.host;
    }
    app.selected_display = entry.display_index;
    StartCastToAddress(app, std::move(entry));
    Invalidate(app);
}

// The other kinds mean that a search, a connection or a cast is under way.
bool CanReconnect(StatusKind kind) {
    return kind == StatusKind::kIdle || kind == StatusKind::kReady || kind == StatusKind::kError;
}

void DrawEmptyHistory(const App& app, float right) {
    Card(app, {kLeft, 120, right, 340});
    const float centre_x = (kLeft + right) / 2;
    FillRounded(app, {centre_x - 28, 160, centre_x + 28, 216}, 14, palette::kIconTile);
    Icon(app, Glyph::kClock, centre_x, 188, 28, palette::kAccent);
    DrawText(app, UiString(37), TextFormat::kSection, {kLeft, 232, right, 256},
             palette::kTextPrimary, TextAlign::kCentre);
    DrawText(app, UiString(38), TextFormat::kCaption, {kLeft, 260, right, 280},
             palette::kTextSecondary, TextAlign::kCentre, TextWrap::kWrap);
}

// Laid out from right to left, since the widths of the button text and the time vary and the name
// gets what is left. With right at 900, the delete button spans 852 to 884. A 60 wide label puts
// the reconnect button at 752 to 844, and a 100 wide time spans 636 to 736, so the name ends at
// 620.
void DrawHistoryRow(App& app, std::size_t index, float right, bool reconnect_enabled) {
    const HistoryEntry& entry = app.history[index];
    const float top = kListTop + kRowHeight * static_cast<float>(index);
    // Added to 700 and 800 for the two buttons, so the ids stay distinct while fewer than 100 rows
    // are drawn.
    const std::uint32_t row_id = static_cast<std::uint32_t>(index);
    if (index > 0) {
        DrawLine(app, 92, top, right - 16, top, palette::kBorder, 1);
    }
    FillRounded(app, {92, top + 14, 128, top + 50}, 8, palette::kIconTile);
    Icon(app, Glyph::kMonitor, 110, top + 32, 18, palette::kAccent);

    const Rect delete_rect{right - 48, top + 16, right - 16, top + 48};
    Button(app, delete_rect, {}, Glyph::kTrash, ButtonType::kGhost, true, 800 + row_id,
           [&app, index] { DeleteHistoryEntry(app, index); });

    const std::string_view reconnect_text = UiString(36);
    const float reconnect_right = delete_rect.left - 8;
    const float reconnect_left =
        reconnect_right - (MeasureTextWidth(app, reconnect_text, TextFormat::kBody) + 32);
    Button(app, {reconnect_left, top + 16, reconnect_right, top + 48}, reconnect_text, std::nullopt,
           ButtonType::kSecondary, reconnect_enabled, 700 + row_id,
           [&app, index] { ReconnectFromHistory(app, index); });

    const float time_right = reconnect_left - 16;
    const float time_left = time_right - MeasureTextWidth(app, entry.time, TextFormat::kCaption);
    DrawText(app, entry.time, TextFormat::kCaption, {time_left, top, time_right, top + kRowHeight},
             palette::kTextSecondary, TextAlign::kTrailing);

    const float text_right = time_left - 16;
    // An entry without a name shows its host in both lines.
    const std::string& title = entry.name.empty() ? entry.host : entry.name;
    DrawText(app, title, TextFormat::kEmphasis, {140, top + 12, text_right, top + 32},
             palette::kTextPrimary);
    DrawText(app, entry.host + ":" + std::to_string(entry.port), TextFormat::kCaption,
             {140, top + 32, text_right, top + 50}, palette::kTextSecondary);
}

}  // namespace

void DrawHistory(App& app) {
    const float right = ContentRight(app);
    PageHeader(app, kLeft, 48, right - 160, UiString(32), UiString(33));

    const std::string_view clear_text = UiString(34);
    const float clear_width = MeasureTextWidth(app, clear_text, TextFormat::kBody) + 50;
    Button(app, {right - clear_width, 72, right, 104}, clear_text, Glyph::kTrash,
           ButtonType::kSecondary, !app.history.empty(), 600, [&app] { ClearHistory(app); });

    if (app.history.empty()) {
        DrawEmptyHistory(app, right);
        return;
    }
    // As many rows as the window holds, at least one; older entries are not shown.
    const float fitting = std::floor((ClientHeightDips(app) - 156) / kRowHeight);
    // At a height of 700, (700 - 156) / 64 is 8.5, so 8 rows fit and the card ends at 640. The
    // lower limit of 1 is applied before the cast, because converting a negative float to an
    // unsigned type is undefined. The outer min keeps the row index inside the list.
    const std::size_t rows =
        std::min(app.history.size(), static_cast<std::size_t>(std::max(1.0f, fitting)));
    Card(app, {kLeft, 120, right, 128 + kRowHeight * static_cast<float>(rows)});
    const bool reconnect_enabled = CanReconnect(CurrentStatus(app).kind);
    for (std::size_t index = 0; index < rows; ++index) {
        DrawHistoryRow(app, index, right, reconnect_enabled);
    }
}

}  // namespace nimbrel
