/*
 * Lays out the About page as a header above one card, recomputing every position on each draw:
 * offsets are fixed down to the statement, and what lies below it shifts by the statement's
 * measured height.
 */
#include <algorithm>
#include <string>

#include "ui/app.h"
#include "ui/pages.h"
#include "ui/system_info.h"
#include "ui/text.h"
#include "ui/ui_strings.h"
#include "ui/widgets.h"

namespace nimbrel {

void DrawAbout(App& app) {
    constexpr float kLeft = 76;
    const float right = ContentRight(app);
    PageHeader(app, kLeft, 48, right, UiString(64), UiString(65));

    // The card grows with the statement, which wraps at `statement_width`.
    const std::string_view statement = UiString(67);
    // Keeps 32 DIPs free on both sides within the card: with right at 600 the card is 524 wide and
    // the statement 460. From right = 660 on, the width stays 520.
    const float statement_width = std::min(right - 140, 520.0f);
    const float statement_height =
        MeasureTextHeight(app, statement, TextFormat::kBody, statement_width);
    Card(app, {kLeft, 120, right, 370 + statement_height});
    const float centre_x = (kLeft + right) / 2;

    DrawLogo(app, {centre_x - 36, 152, centre_x + 36, 224});
    DrawText(app, "Quillora", TextFormat::kLargeTitle, {kLeft, 238, right, 274},
             palette::kTextPrimary, TextAlign::kCentre);
    DrawText(app, std::string(kProductVersion) + " · " + std::string(UiString(EditionEntry(app))),
             TextFormat::kCaption, {kLeft, 276, right, 296}, palette::kTextSecondary,
             TextAlign::kCentre);
    DrawText(app, statement, TextFormat::kBody,
             {centre_x - statement_width / 2, 308, centre_x + statement_width / 2,
              308 + statement_height + 4},
             palette::kTextPrimary, TextAlign::kCentre, TextWrap::kWrap);
    // Ends at 344 + statement_height, 26 above the card's bottom edge, so a longer statement
    // cannot push this line out.
    const float legal_top = 308 + statement_height + 16;
    DrawText(app, UiString(68), TextFormat::kCaption, {kLeft, legal_top, right, legal_top + 20},
             palette::kTextSecondary, TextAlign::kCentre);
}

}  // namespace nimbrel
