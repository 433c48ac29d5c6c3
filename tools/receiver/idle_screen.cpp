/*
 * Draws a centred card with the logo, the name, a hint and rows for addresses, ports and
 * certificate. Everything is laid out in design units, and a cairo scale maps them to pixels. The
 * card's height is computed before anything in it is drawn, then y moves down from step to step,
 * so the two must agree.
 */
#include "idle_screen.h"

#include <cairo.h>

#include <algorithm>
#include <string>

#include "ui/app.h"
#include "ui/glyphs.h"
#include "ui/shapes.h"
#include "ui/text.h"
#include "ui/widgets.h"

namespace nimbrel::receiver {
namespace {

constexpr float kDesignWidth = 1100;
constexpr float kDesignHeight = 760;
constexpr float kCardWidth = 560;
constexpr float kCardPadding = 36;
constexpr float kLogoSize = 72;
constexpr float kRowHeight = 30;
constexpr float kLabelWidth = 130;

std::string PortsText(const ScreenInfo& info) {
    std::string text;
    // Port 0 is left out, and the separator goes in only before a later entry, so a lone TLS port
    // gives no leading dot.
    auto add = [&text](const char* name, std::uint16_t port) {
        if (port == 0) {
            return;
        }
        if (!text.empty()) {
            text += "  ·  ";
        }
        text += std::string(name) + " " + std::to_string(port);
    };
    add("cast", info.cast_port);
    add("TLS", info.tls_port);
    add("control", info.control_port);
    return text;
}

// One "label  value" row of the card; returns the next row's top.
float Row(const App& app, float left, float right, float top, std::string_view label,
          std::string_view value, TextFormat value_format) {
    DrawText(app, label, TextFormat::kBody, Rect{left, top, left + kLabelWidth, top + kRowHeight},
             palette::kTextSecondary);
    DrawText(app, value, value_format, Rect{left + kLabelWidth, top, right, top + kRowHeight},
             palette::kTextPrimary);
    return top + kRowHeight;
}

}  // namespace

void DrawIdleScreen(App& app, cairo_t* cr, int width, int height, const ScreenInfo& info) {
    // The smaller ratio wins so that the layout fits both ways: 1920 x 1080 gives min(1.745,
    // 1.421) = 1.421 and an area of about 1351 x 760 units. The floor of 0.25 also keeps a zero
    // size from causing a division by zero below.
    const float scale = std::max(0.25f, std::min(static_cast<float>(width) / kDesignWidth,
                                                 static_cast<float>(height) / kDesignHeight));
    const float area_width = static_cast<float>(width) / scale;
    const float area_height = static_cast<float>(height) / scale;
    cairo_save(cr);
    cairo_scale(cr, scale, scale);
    // The helpers that take app draw on this target, so it is set before the first of them and
    // cleared at the end, when cr goes back to the caller.
    app.graphics.target = cr;
    FillRounded(app, Rect{0, 0, area_width, area_height}, 0, palette::kBackground);

    const std::size_t address_rows = std::max<std::size_t>(1, info.addresses.size());
    // One row is for the ports and one for the certificate when there is a fingerprint; without
    // addresses the "no network" row still takes one.
    const float rows =
        static_cast<float>(address_rows) + 1 + (info.short_fingerprint.empty() ? 0 : 1);
    // The fixed numbers repeat the steps of y below (16, 40, 26, and 12 + 12 around the line), so
    // change both together. Two addresses with a fingerprint make 4 rows and a height of 370.
    const float card_height = kCardPadding * 2 + kLogoSize + 16 + 40 + 26 + 24 + rows * kRowHeight;
    const float left = (area_width - kCardWidth) / 2;
    const float top = std::max(0.0f, (area_height - card_height) / 2);
    const Rect card{left, top, left + kCardWidth, top + card_height};
    Card(app, card);

    const float inner_left = card.left + kCardPadding;
    const float inner_right = card.right - kCardPadding;
    float y = card.top + kCardPadding;
    DrawLogo(app, Rect{card.CentreX() - kLogoSize / 2, y, card.CentreX() + kLogoSize / 2,
                       y + kLogoSize});
    y += kLogoSize + 16;
    DrawText(app, info.name, TextFormat::kLargeTitle, Rect{inner_left, y, inner_right, y + 40},
             palette::kTextPrimary, TextAlign::kCentre);
    y += 40;
    DrawText(app, "Ready to show your screen. Cast to it from Quillora.", TextFormat::kBody,
             Rect{inner_left, y, inner_right, y + 26}, palette::kTextSecondary, TextAlign::kCentre);
    y += 26 + 12;
    DrawLine(app, inner_left, y, inner_right, y, palette::kBorder, 1);
    y += 12;

    if (info.addresses.empty()) {
        y = Row(app, inner_left, inner_right, y, "Address", "no network", TextFormat::kEmphasis);
    }
    for (std::size_t i = 0; i < info.addresses.size(); ++i) {
        y = Row(app, inner_left, inner_right, y, i == 0 ? "Address" : "", info.addresses[i],
                TextFormat::kEmphasis);
    }
    y = Row(app, inner_left, inner_right, y, "Ports", PortsText(info), TextFormat::kBody);
    if (!info.short_fingerprint.empty()) {
        const float icon_x = inner_left + kLabelWidth - 14;
        DrawGlyph(cr, Glyph::kLock, icon_x, y + kRowHeight / 2, 14, palette::kSuccessText);
        Row(app, inner_left, inner_right, y, "Certificate", info.short_fingerprint,
            TextFormat::kEmphasis);
    }
    app.graphics.target = nullptr;
    cairo_restore(cr);
}

}  // namespace nimbrel::receiver
