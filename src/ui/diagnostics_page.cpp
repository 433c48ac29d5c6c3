#include <string>

#include "base/data_folder.h"
#include "ui/app.h"
#include "ui/app_ops.h"
#include "ui/diagnostic_log.h"
#include "ui/localize.h"
#include "ui/pages.h"
#include "ui/system_info.h"
#include "ui/text.h"
#include "ui/ui_strings.h"
#include "ui/widgets.h"

namespace nimbrel {

namespace {

constexpr float kLeft = 76;

// Entries 103 to 108 name the status kinds 0 to 5.
std::string StatusKindName(StatusKind kind) {
    const int value = static_cast<int>(kind);
    if (value < 0 || value > 5) {
        return {};
    }
    return std::string(UiString(103 + value));
}

std::string EnvironmentText(const App& app, const SenderStatus& status) {
    const std::string data_folder =
        app.data_folder_text.empty() ? DataFolder().string() : app.data_folder_text;
    return SystemVersionText() + "\n" +
           FormatTemplate(UiString(59), std::to_string(status.displays.size())) + "\n" +
           FormatTemplate(UiString(60), std::to_string(status.receivers.size())) + "\n" +
           data_folder;
}

void DrawValueCard(const App& app, float left, float right, std::string_view label,
                   std::string_view value) {
    Card(app, {left, 120, right, 216});
    DrawText(app, label, TextFormat::kCaption, {left + 16, 134, right - 16, 152},
             palette::kTextSecondary);
    DrawText(app, value, TextFormat::kSection, {left + 16, 156, right - 16, 208},
             palette::kTextPrimary, TextAlign::kLeading, TextWrap::kWrap);
}

}  // namespace

void DrawDiagnostics(App& app) {
    const float right = ContentRight(app);
    PageHeader(app, kLeft, 48, right, UiString(51), UiString(52));
    const SenderStatus status = CurrentStatus(app);

    const float card_width = (right - kLeft - 32) / 3;
    const std::string values[3] = {
        StatusKindName(status.kind),
        kProductVersion,
        std::string(UiString(CaptureEntry(app))),
    };
    for (int card = 0; card < 3; ++card) {
        const float left = kLeft + static_cast<float>(card) * (card_width + 16);
        DrawValueCard(app, left, left + card_width, UiString(53 + card), values[card]);
    }

    const std::string environment = EnvironmentText(app, status);
    const float text_height =
        MeasureTextHeight(app, environment, TextFormat::kCaption, right - kLeft - 32);
    const float card_bottom = 280 + text_height;
    Card(app, {kLeft, 232, right, card_bottom});
    DrawText(app, UiString(58), TextFormat::kEmphasis, {92, 246, right - 16, 266},
             palette::kTextPrimary);
    DrawText(app, environment, TextFormat::kCaption, {92, 270, right - 16, card_bottom},
             palette::kTextSecondary, TextAlign::kLeading, TextWrap::kWrap);

    const float button_top = card_bottom + 16;
    const std::string_view export_text = UiString(61);
    const float button_width = MeasureTextWidth(app, export_text, TextFormat::kBody) + 50;
    Button(app, {kLeft, button_top, kLeft + button_width, button_top + 34}, export_text,
           Glyph::kDocument, ButtonType::kSecondary, true, 1100, [&app] {
               ExportDiagnosticLog(app);
               Invalidate(app);
           });
    if (!app.export_message.empty()) {
        DrawText(app, app.export_message, TextFormat::kCaption,
                 {kLeft, button_top + 44, right, button_top + 80}, palette::kTextSecondary,
                 TextAlign::kLeading, TextWrap::kWrap);
    }
}

}  // namespace nimbrel
