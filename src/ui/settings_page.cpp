/*
 * Draws the settings page and applies the changes made on it. DrawSettings measures the rows,
 * draws the card behind them, then gives each row its label, optional caption and control. The
 * controls receive callbacks that edit app.preferences directly, save it and then refresh the
 * window or apply the language. The page keeps no state of its own: values and the notice under
 * the card are read from app on each draw.
 */
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/autostart.h"
#include "app/preferences.h"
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
constexpr float kRowsTop = 124;

// The order must match kRows, because DrawSettings casts the row index to this type; a new row
// needs an entry at the same position in both.
enum class SettingsRow { kReconnect, kAudio, kTouch, kAutostart, kQuality, kLanguage };

// Both fields are numbers for UiString. A row without a description gets the fixed height of 56.
struct RowText {
    int label = 0;
    std::optional<int> description;
};

// Rows in drawing order; the row number r gives the control's id 900 + 10 r.
constexpr std::array<RowText, 6> kRows = {{
    {41, std::nullopt},
    {42, std::nullopt},
    {43, 44},
    {45, std::nullopt},
    {46, 47},
    {48, std::nullopt},
}};

void PreferencesChanged(App& app) {
    SavePreferencesOrSaySo(app);
    Invalidate(app);
}

// Flips the flag first, and flips it back with a notice if SetAutostart fails. The save comes
// last, so a failed change stores the old value.
void FlipAutostart(App& app) {
    app.preferences.autostart = !app.preferences.autostart;
    if (!SetAutostart(app.preferences.autostart)) {
        app.preferences.autostart = !app.preferences.autostart;
        SetNotice(app, std::string(UiString(50)), palette::kErrorText);
    }
    PreferencesChanged(app);
}

// The flag a toggle row edits; null for the rows with a segmented control.
bool* ToggleValue(Preferences& preferences, SettingsRow row) {
    switch (row) {
        case SettingsRow::kReconnect:
            return &preferences.reconnect;
        case SettingsRow::kAudio:
            return &preferences.audio;
        case SettingsRow::kTouch:
            return &preferences.touch_control;
        case SettingsRow::kAutostart:
            return &preferences.autostart;
        // Null sends DrawControl on to its segmented controls.
        default:
            return nullptr;
    }
}

void DrawControl(App& app, SettingsRow row, float right, float centre_y, std::uint32_t id) {
    if (bool* value = ToggleValue(app.preferences, row)) {
        std::function<void()> action;
        if (row == SettingsRow::kAutostart) {
            action = [&app] { FlipAutostart(app); };
        } else {
            // The pointer refers into app.preferences, not to a copy, so the callback changes the
            // live setting.
            action = [&app, value] {
                *value = !*value;
                PreferencesChanged(app);
            };
        }
        Toggle(app, right, centre_y, *value, true, id, std::move(action));
        return;
    }
    if (row == SettingsRow::kQuality) {
        const std::vector<std::string> labels = {
            std::string(UiString(13)), std::string(UiString(14)), std::string(UiString(15))};
        Segmented(app, right, centre_y, labels, app.preferences.quality, true, id,
                  [&app](int index) {
                      app.preferences.quality = static_cast<std::uint8_t>(index);
                      PreferencesChanged(app);
                  });
        return;
    }
    // The language names stay in their own language whatever the current one is.
    const std::vector<std::string> labels = {std::string(UiString(49)), "简体中文", "English"};
    // The position in labels is the stored language, so reordering them would change the meaning
    // of saved preferences. ApplyLanguage runs here in place of PreferencesChanged.
    Segmented(app, right, centre_y, labels, app.preferences.language, true, id, [&app](int index) {
        app.preferences.language = index;
        SavePreferencesOrSaySo(app);
        ApplyLanguage(app);
    });
}

}  // namespace

void DrawSettings(App& app) {
    const float right = ContentRight(app);
    PageHeader(app, kLeft, 48, right, UiString(39), UiString(40));

    // Leaves 300 units for the control: with right at 800, text spans 92 to 484 and the control
    // ends at 784. Measuring and drawing must share this width, or captions would wrap differently
    // from their measured height.
    const float label_width = (right - 16 - 300) - 92;
    std::array<float, kRows.size()> heights{};
    float total_height = 0;
    // Heights are summed before any row is drawn because the card lies beneath the rows and needs
    // its bottom edge first.
    for (std::size_t r = 0; r < kRows.size(); ++r) {
        heights[r] = kRows[r].description ? MeasureTextHeight(app, UiString(*kRows[r].description),
                                                              TextFormat::kCaption, label_width) +
                                                50
                                          : 56;
        total_height += heights[r];
    }
    const float card_bottom = 128 + total_height;
    Card(app, {kLeft, 120, right, card_bottom});

    float top = kRowsTop;
    for (std::size_t r = 0; r < kRows.size(); ++r) {
        const float bottom = top + heights[r];
        if (r > 0) {
            DrawLine(app, 92, top, right - 16, top, palette::kBorder, 1);
        }
        // The caption runs from top + 42 to bottom - 8, which uses up the 50 added to its measured
        // height: a 20-high caption makes a 70-high row.
        const float centre_y = kRows[r].description ? top + 28 : top + heights[r] / 2;
        DrawText(app, UiString(kRows[r].label), TextFormat::kBody,
                 {92, centre_y - 12, 92 + label_width, centre_y + 12}, palette::kTextPrimary);
        if (kRows[r].description) {
            DrawText(app, UiString(*kRows[r].description), TextFormat::kCaption,
                     {92, centre_y + 14, 92 + label_width, bottom - 8}, palette::kTextSecondary,
                     TextAlign::kLeading, TextWrap::kWrap);
        }
        DrawControl(app, static_cast<SettingsRow>(r), right - 16, centre_y,
                    900 + 10 * static_cast<std::uint32_t>(r));
        top = bottom;
    }

    if (!app.notice.empty()) {
        DrawText(app, app.notice, TextFormat::kCaption,
                 {kLeft, card_bottom + 12, right, card_bottom + 32}, app.notice_colour);
    }
}

}  // namespace nimbrel
