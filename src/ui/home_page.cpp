// The Home page: receivers, displays, quality and audio, content and the
// primary Start/Stop button. Redrawn from the two snapshots and the App on
// every frame; interactive parts register their click targets while drawn.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "ui/app.h"
#include "ui/app_ops.h"
#include "ui/localize.h"
#include "ui/pages.h"
#include "ui/shapes.h"
#include "ui/text.h"
#include "ui/ui_strings.h"
#include "ui/widgets.h"

namespace nimbrel {
namespace {

// Click-target ids of the page.
constexpr std::uint32_t kSearchAgainId = 100;
constexpr std::uint32_t kTrustCertificateId = 101;
// Rows and tiles add their position to the base, so the two ranges stay apart for up to 1000
// receivers.
constexpr std::uint32_t kReceiverRowId = 1000;  // + row
constexpr std::uint32_t kDisplayTileId = 2000;  // + tile
constexpr std::uint32_t kQualityId = 300;       // + segment
constexpr std::uint32_t kAudioId = 310;
constexpr std::uint32_t kSendPhotoId = 400;
constexpr std::uint32_t kSendDocumentId = 401;
constexpr std::uint32_t kControlReceiverId = 402;
constexpr std::uint32_t kStopContentId = 403;
constexpr std::uint32_t kPrimaryId = 500;

// Table entries.
constexpr int kTitle = 5;
constexpr int kSubtitle = 6;
constexpr int kSearchAgain = 7;
constexpr int kReceiversHeading = 8;
constexpr int kAddressLabel = 9;
constexpr int kAddressCue = 10;
constexpr int kDisplaysHeading = 11;
constexpr int kQualityLabel = 12;
constexpr int kQualitySmooth = 13;  // 13..15
constexpr int kAudioLabel = 16;
constexpr int kEncrypted = 17;
constexpr int kUnencrypted = 18;
constexpr int kNotReady = 19;
constexpr int kReceiverCount = 20;
constexpr int kNoReceivers = 21;
constexpr int kCastingTitle = 22;
constexpr int kStartCasting = 23;
constexpr int kStopCasting = 24;
constexpr int kReady = 25;
constexpr int kSearching = 26;
constexpr int kConnecting = 27;
constexpr int kEndedOnReceiver = 31;
constexpr int kContentHeading = 69;
constexpr int kContentDescription = 70;
constexpr int kSendPhoto = 71;
constexpr int kSendDocument = 72;
constexpr int kStopContent = 73;
constexpr int kControlReceiver = 92;
constexpr int kTrustCertificate = 110;

constexpr float kLeft = 76;
constexpr float kTopCardHeight = 332;
constexpr float kCardGap = 16;
// The pitch is 4 more than the row height, which leaves a gap between the highlights of
// neighbouring rows.
constexpr float kRowPitch = 60;
constexpr float kRowHeight = 56;
constexpr float kTileGap = 12;
// Keeps one or two displays from stretching across the whole card.
constexpr float kMaxTileWidth = 150;
constexpr float kMinPreviewHeight = 48;
constexpr float kMaxPreviewHeight = 110;
constexpr float kButtonHeight = 32;

std::string Text(int entry) {
    return std::string(UiString(entry));
}

// Per-frame flags from the status kind.
struct HomeState {
    bool busy = false;         // Searching or Connecting
    bool casting = false;      // Casting
    bool interactive = false;  // neither busy nor casting
};

// Exactly one of the three flags is set: searching and connecting give busy, casting gives
// casting, and everything else, errors included, gives interactive. Controls that change the
// selection or the settings depend on interactive.
HomeState StateOf(const SenderStatus& status) {
    HomeState state;
    state.busy = status.kind == StatusKind::kSearching || status.kind == StatusKind::kConnecting;
    state.casting = status.kind == StatusKind::kCasting;
    state.interactive = !state.busy && !state.casting;
    return state;
}

// A receiver that is gone gives way to the first castable one; a display that
// is gone to the first listed one.
void NormaliseSelection(App& app, const SenderStatus& status) {
    // A negative index means that the selected host is not in the list. With an empty list the old
    // host is kept, so the choice survives until receivers turn up again.
    if (SelectedReceiverIndex(app, status) < 0 && !status.receivers.empty()) {
        // Port 0 marks a receiver that is not ready to cast to. When all of them have port 0, the
        // first one is taken, so that a row is still highlighted.
        const auto castable = std::find_if(status.receivers.begin(), status.receivers.end(),
                                           [](const LinkTarget& r) { return r.port != 0; });
        app.selected_host =
            (castable != status.receivers.end() ? *castable : status.receivers.front()).host;
    }
    const bool listed =
        std::any_of(status.displays.begin(), status.displays.end(),
                    [&](const DisplayInfo& d) { return d.index == app.selected_display; });
    if (!listed) {
        // -1 stands for no display.
        app.selected_display = status.displays.empty() ? -1 : status.displays.front().index;
    }
}

// The error banner of a cast that met a changed certificate, with the button
// that trusts it; the text ends before the button.
void TrustBanner(App& app, const Rect& rect, const std::string& text) {
    const std::string label = Text(kTrustCertificate);
    const float width = MeasureTextWidth(app, label, TextFormat::kBody) + 32;
    const Rect button{rect.right - 6 - width, rect.top + 6, rect.right - 6, rect.bottom - 6};
    // The whole rectangle is filled first, because the Banner call below covers only the part left
    // of the button. Both use the same colour, so they look like one banner.
    FillRounded(app, rect, 8, palette::kErrorFill);
    // The banner's text stops 14 before its right edge: 12 before the button.
    Banner(app, Rect{rect.left, rect.top, button.left + 2, rect.bottom}, palette::kErrorFill,
           palette::kErrorText, Glyph::kAlert, {}, text);
    // Drawn last, since the inner banner reaches 2 past the button's left edge. With the rectangle
    // ending at 900 and a label 100 wide, the button spans 762 to 894 and the inner banner ends at
    // 764.
    Button(app, button, label, std::nullopt, ButtonType::kSecondary, true, kTrustCertificateId,
           [&app] { TrustNewCertificate(app); });
}

// The cast's banner, when there is one; returns the y where the next block starts.
float StatusBanner(App& app, const SenderStatus& status, float right) {
    const Rect rect{kLeft, 120, right, 160};
    const std::string text = LocalizeStatus(status.text);
    // Has to come before the plain casting case: a cast that is reconnecting still has the kind
    // kCasting and would otherwise show the success banner.
    if (status.kind == StatusKind::kCasting && status.reconnecting) {
        Banner(app, rect, palette::kWarningFill, palette::kWarningText, Glyph::kRefresh, {}, text);
    } else if (status.kind == StatusKind::kCasting) {
        Banner(app, rect, palette::kSuccessFill, palette::kSuccessText, Glyph::kCheck,
               Text(kCastingTitle), text);
    } else if (status.kind == StatusKind::kError) {
        // The trust button needs both the offer and a shell. Without a shell the same error
        // appears as an ordinary banner.
        if (OffersCertificateTrust(app, status) && app.shell != nullptr) {
            TrustBanner(app, rect, text);
        } else {
            Banner(app, rect, palette::kErrorFill, palette::kErrorText, Glyph::kAlert, {}, text);
        }
    } else {
        return 120;
    }
    // The banner ends at 160 and is followed by a gap of 12. Without one, the next block starts at
    // 120, where the banner would have been.
    return 172;
}

void ReceiverRow(App& app, const LinkTarget& receiver, std::size_t index, const Rect& row,
                 bool selected, const HomeState& state) {
    // The same number goes to AddClickTarget below and is compared with app.hot_id, which is how
    // the hover fill finds its row.
    const auto id = kReceiverRowId + static_cast<std::uint32_t>(index);
    if (selected) {
        // Selection wins over hover, and hover appears only while the row can be clicked.
        FillRounded(app, row, 6, palette::kSelected);
        StrokeRounded(app, row, 6, palette::kSelectedBorder, 1);
    } else if (state.interactive && app.hot_id == id) {
        FillRounded(app, row, 6, palette::kHover);
    }
    const Rect tile{row.left + 10, row.top + 10, row.left + 46, row.top + 46};
    FillRounded(app, tile, 8, selected ? palette::kSurface : palette::kIconTile);
    Icon(app, Glyph::kMonitor, tile.CentreX(), tile.CentreY(), 18, palette::kAccent);

    const float centre_y = row.CentreY();
    const float badge_right = row.right - 10;
    float badge_left = 0;
    // The order matters: a receiver with port 0 counts as not ready even if it has a fingerprint.
    // Among the others, a fingerprint decides between the encrypted and the unencrypted badge.
    // Badge returns its left edge, and the name and host end 8 before it.
    if (receiver.port == 0) {
        badge_left = Badge(app, badge_right, centre_y, Text(kNotReady), palette::kWarningFill,
                           palette::kWarningText);
    } else if (!receiver.fingerprint.empty()) {
        badge_left = Badge(app, badge_right, centre_y, Text(kEncrypted), palette::kSuccessFill,
                           palette::kSuccessText, Glyph::kLock);
    } else {
        badge_left = Badge(app, badge_right, centre_y, Text(kUnencrypted), palette::kHover,
                           palette::kTextSecondary);
    }
    const float text_left = tile.right + 12;
    const float text_right = badge_left - 8;
    DrawText(app, receiver.name.empty() ? receiver.host : receiver.name, TextFormat::kEmphasis,
             Rect{text_left, row.top + 9, text_right, row.top + 29}, palette::kTextPrimary);
    DrawText(app, receiver.host, TextFormat::kCaption,
             Rect{text_left, row.top + 29, text_right, row.top + 47}, palette::kTextSecondary);

    if (state.interactive) {
        // The handler keeps its own copy of the host, because receiver refers to the status
        // snapshot of this frame, which is gone by the time of a click.
        AddClickTarget(app, row, id, [&app, host = receiver.host] {
            app.selected_host = host;
            if (app.shell != nullptr) {
                // A typed address suppresses the row highlight in ReceiverCard, so picking a row
                // clears the address in the shell and the demo text as well. Otherwise the click
                // would show no selection.
                app.shell->SetAddressText({});
            }
            app.demo_address.clear();
            Invalidate(app);
        });
    }
}

void AddressField(App& app, const Rect& frame, const HomeState& state) {
    FillRounded(app, frame, 4, state.interactive ? palette::kSurface : palette::kDisabledFill);
    StrokeRounded(app, frame, 4, palette::kButtonBorder, 1);
    const Rect box{frame.left + 10, frame.top + 6, frame.right - 10, frame.bottom - 6};
    // Without a shell there is no real edit box, so the page paints the demo address itself, or
    // the cue when that is empty. The box rectangle and visibility flag are then left alone.
    if (app.shell == nullptr) {
        if (app.demo_address.empty()) {
            DrawText(app, Text(kAddressCue), TextFormat::kBody, box, palette::kTextDisabled);
        } else {
            DrawText(app, app.demo_address, TextFormat::kBody, box, palette::kTextPrimary);
        }
        return;
    }
    if (app.shell->AddressBoxFocused()) {
        FillRounded(app, Rect{frame.left + 1, frame.bottom - 2, frame.right - 1, frame.bottom}, 0,
                    palette::kAccent);
    }
    // With a shell, only the frame is painted here. The inner rectangle is published through the
    // App as the place for the shell's edit box.
    app.address_box_rect = box;
    app.address_box_visible = true;
}

void ReceiverCard(App& app, const SenderStatus& status, const Rect& card, const HomeState& state) {
    Card(app, card);
    const float inner_left = card.left + 16;
    const float inner_right = card.right - 16;
    const std::string count =
        FormatTemplate(UiString(kReceiverCount), std::to_string(status.receivers.size()));
    // Measured first so that the heading can end 8 before the count, which is right-aligned on the
    // same line.
    const float count_width = MeasureTextWidth(app, count, TextFormat::kCaption);
    DrawText(app, Text(kReceiversHeading), TextFormat::kSection,
             Rect{inner_left, card.top + 16, inner_right - count_width - 8, card.top + 38},
             palette::kTextPrimary);
    DrawText(app, count, TextFormat::kCaption,
             Rect{inner_left, card.top + 16, inner_right, card.top + 38}, palette::kTextSecondary,
             TextAlign::kTrailing);

    // Keeps the bottom 84 of the card free for the address label, which starts 74 above the edge,
    // and for the field below it.
    const float rows_limit = card.bottom - 84;
    if (status.receivers.empty()) {
        DrawText(app, Text(state.busy ? kSearching : kNoReceivers), TextFormat::kCaption,
                 Rect{inner_left, card.top + 52, inner_right, rows_limit}, palette::kTextSecondary,
                 TextAlign::kLeading, TextWrap::kWrap);
    }
    // A typed address takes the place of the list selection, so no row is highlighted while there
    // is one.
    const bool address_typed = !TypedAddress(app).empty();
    const int selected = SelectedReceiverIndex(app, status);
    for (std::size_t i = 0; i < status.receivers.size(); ++i) {
        const float top = card.top + 48 + kRowPitch * static_cast<float>(i);
        // Rows that would reach into the address area are left out, though the count in the
        // heading still includes them. In a card 332 high the limit is 248 below its top: rows at
        // 48, 108 and 168 fit, while one at 228 would need 286.
        if (top + kRowHeight + 2 > rows_limit) {
            break;
        }
        const Rect row{inner_left - 4, top, inner_right + 4, top + kRowHeight};
        ReceiverRow(app, status.receivers[i], i, row,
                    !address_typed && selected == static_cast<int>(i), state);
    }

    DrawText(app, Text(kAddressLabel), TextFormat::kCaption,
             Rect{inner_left, card.bottom - 74, inner_right, card.bottom - 54},
             palette::kTextSecondary);
    AddressField(app, Rect{inner_left, card.bottom - 48, inner_right, card.bottom - 16}, state);
}

// Shortens a name such as \\.\DISPLAY1 to DISPLAY1 and returns other names unchanged. The result
// is a view into the caller's string and must not outlive it.
std::string_view DeviceNameShown(std::string_view name) {
    constexpr std::string_view kDevicePrefix = "\\\\.\\";
    if (name.starts_with(kDevicePrefix)) {
        name.remove_prefix(kDevicePrefix.size());
    }
    return name;
}

void DisplayTiles(App& app, const std::vector<DisplayInfo>& displays, float left, float right,
                  float top, const HomeState& state) {
    // Also protects the width calculation below from a division by zero.
    if (displays.empty()) {
        return;
    }
    const auto count = static_cast<float>(displays.size());
    // The tiles share the width evenly up to the maximum. In 372 of space, three displays get (372
    // - 24) / 3 = 116 each, while two would get 180 and are held at 150.
    const float width = std::min(kMaxTileWidth, (right - left - kTileGap * (count - 1)) / count);
    const float preview_width = width - 16;
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const DisplayInfo& display = displays[i];
        // A display without a width gets the 16:9 shape, 9 / 16 = 0.5625, instead of a division by
        // zero.
        const float ratio = display.width == 0 ? 0.5625f
                                               : static_cast<float>(display.height) /
                                                     static_cast<float>(display.width);
        // The preview follows the display's shape within limits. On a tile 150 wide the preview is
        // 134 wide: 1920 by 1080 gives a height of about 75, while 1080 by 1920 would give about
        // 238 and is cut to 110.
        const float preview_height =
            std::clamp(preview_width * ratio, kMinPreviewHeight, kMaxPreviewHeight);
        const float tile_left = left + (width + kTileGap) * static_cast<float>(i);
        // The 58 is made up of 8 above the preview, 44 for the two text lines with their gap, and
        // 6 below them.
        const Rect tile{tile_left, top, tile_left + width, top + preview_height + 58};
        const auto id = kDisplayTileId + static_cast<std::uint32_t>(i);
        // The selection stores the display's own index field, not its position in the list. The
        // two may differ, so the loop counter must not be used here or in the handler.
        if (display.index == app.selected_display) {
            FillRounded(app, tile, 8, palette::kSelected);
            StrokeRounded(app, tile, 8, palette::kAccent, 1.5f);
        } else if (state.interactive && app.hot_id == id) {
            FillRounded(app, tile, 8, palette::kHover);
        }
        const Rect preview{tile.left + 8, tile.top + 8, tile.right - 8,
                           tile.top + 8 + preview_height};
        FillRounded(app, preview, 4, palette::kPreviewFill);
        Icon(app, Glyph::kMonitor, preview.CentreX(), preview.CentreY(), 22,
             palette::kTextSecondary);
        DrawText(app, DeviceNameShown(display.device_name), TextFormat::kEmphasis,
                 Rect{preview.left, preview.bottom + 6, preview.right, preview.bottom + 26},
                 palette::kTextPrimary);
        DrawText(app, std::to_string(display.width) + " × " + std::to_string(display.height),
                 TextFormat::kCaption,
                 Rect{preview.left, preview.bottom + 26, preview.right, preview.bottom + 44},
                 palette::kTextSecondary);
        if (state.interactive) {
            // Copies the index, because display refers to a list that does not outlive the frame.
            AddClickTarget(app, tile, id, [&app, index = display.index] {
                app.selected_display = index;
                Invalidate(app);
            });
        }
    }
}

void DisplayCard(App& app, const SenderStatus& status, const Rect& card, const HomeState& state) {
    Card(app, card);
    const float inner_left = card.left + 16;
    const float inner_right = card.right - 16;
    DrawText(app, Text(kDisplaysHeading), TextFormat::kSection,
             Rect{inner_left, card.top + 16, inner_right, card.top + 38}, palette::kTextPrimary);
    DisplayTiles(app, status.displays, inner_left, inner_right, card.top + 50, state);

    // The two settings are placed from the bottom edge and the tiles from the top, so the settings
    // stay put whatever the height of the tiles. Both y values are centre lines: the labels reach
    // 10 above and below.
    const float quality_y = card.bottom - 82;
    const std::vector<std::string> labels{Text(kQualitySmooth), Text(kQualitySmooth + 1),
                                          Text(kQualitySmooth + 2)};
    // Drawn before its label, because the returned width tells where the label has to end. The
    // handler stores and saves the new choice at once; the control itself shows it in the next
    // frame.
    const float segmented_width =
        Segmented(app, inner_right, quality_y, labels, app.preferences.quality, state.interactive,
                  kQualityId, [&app](int index) {
                      app.preferences.quality = static_cast<std::uint8_t>(index);
                      SavePreferencesOrSaySo(app);
                      Invalidate(app);
                  });
    DrawText(app, Text(kQualityLabel), TextFormat::kBody,
             Rect{inner_left, quality_y - 10, inner_right - segmented_width - 8, quality_y + 10},
             palette::kTextPrimary);

    const float audio_y = card.bottom - 34;
    DrawText(app, Text(kAudioLabel), TextFormat::kBody,
             Rect{inner_left, audio_y - 10, inner_right - 60, audio_y + 10}, palette::kTextPrimary);
    Toggle(app, inner_right, audio_y, app.preferences.audio, state.interactive, kAudioId, [&app] {
        app.preferences.audio = !app.preferences.audio;
        SavePreferencesOrSaySo(app);
        Invalidate(app);
    });
}

// Converts the job's status to the form that ContentStatusText takes, with the state and kind
// enums passed as plain integers.
ContentStatusFields FieldsOf(const ContentStatus& content) {
    ContentStatusFields fields;
    fields.state = static_cast<std::int32_t>(content.state);
    fields.percent = content.percent;
    fields.code = content.code;
    fields.kind = static_cast<std::uint8_t>(content.kind);
    fields.receiver_name = content.receiver_name;
    fields.file_name = content.file_name;
    fields.message = content.message;
    return fields;
}

// The content job's line, progress and Stop button below the card's block.
void ContentStatusBlock(App& app, const ContentStatus& content, float top, float right) {
    // The stop button is measured first, since the status line and the progress track both end 16
    // before it.
    const std::string stop = Text(kStopContent);
    const float stop_width = MeasureTextWidth(app, stop, TextFormat::kBody) + 50;
    const Rect stop_rect{right - stop_width, top - 2, right, top - 2 + kButtonHeight};
    const float line_right = stop_rect.left - 16;
    DrawText(app, ContentStatusText(FieldsOf(content)), TextFormat::kBody,
             Rect{92, top, line_right, top + 20},
             content.state == ContentState::kFailed ? palette::kErrorText : palette::kTextPrimary);
    if (content.state == ContentState::kSending) {
        const Rect track{92, top + 26, line_right, top + 30};
        FillRounded(app, track, 2, palette::kIconTile);
        // The clamp keeps the bar inside its track for percentages outside 0 to 100. At 37 percent
        // of a track 400 wide, the filled part is 148 wide, and at 0 nothing is drawn.
        const float fraction = static_cast<float>(std::clamp(content.percent, 0, 100)) / 100.0f;
        if (fraction > 0) {
            FillRounded(
                app,
                Rect{track.left, track.top, track.left + track.Width() * fraction, track.bottom}, 2,
                palette::kAccent);
        }
    }
    // Enabled in each state for which this block is drawn, including a failed job, not just while
    // sending.
    Button(app, stop_rect, stop, std::nullopt, ButtonType::kSecondary, true, kStopContentId,
           [&app] {
               // There is no controller in the render mode, so a click then only asks for a
               // redraw.
               if (app.controller) {
                   app.controller->CancelContent();
               }
               Invalidate(app);
           });
}

// Returns the card's bottom.
float ContentCard(App& app, const ContentStatus& content, float top, float right) {
    const float inner_right = right - 16;
    struct Action {
        int text;
        Glyph glyph;
        std::uint32_t id;
    };
    const Action actions[] = {{kSendPhoto, Glyph::kPhoto, kSendPhotoId},
                              {kSendDocument, Glyph::kDocument, kSendDocumentId},
                              {kControlReceiver, Glyph::kControl, kControlReceiverId}};
    float widths[3] = {};
    // Starts with the two gaps of 8 between the three buttons; the loop adds the measured widths.
    // The sum is needed before drawing, because the text to the left gets what remains.
    float buttons_width = 8 * 2;
    for (std::size_t i = 0; i < 3; ++i) {
        widths[i] = MeasureTextWidth(app, UiString(actions[i].text), TextFormat::kBody) + 50;
        buttons_width += widths[i];
    }
    const float buttons_left = inner_right - buttons_width;
    const float text_right = buttons_left - 16;
    const std::string description = Text(kContentDescription);
    // The wrapped height depends on the width left beside the buttons, so longer button labels can
    // make the card taller.
    const float description_height =
        MeasureTextHeight(app, description, TextFormat::kCaption, text_right - 92);
    // The description starts 24 below the top of the block, under the heading, and the block is at
    // least as high as a button. A description 32 high gives a block of 56 and a card of 88, or
    // 136 when the status line needs its extra 48.
    const float block = std::max(description_height + 24, kButtonHeight);
    const bool idle = content.state == ContentState::kIdle;
    const Rect card{kLeft, top, right, top + block + 32 + (idle ? 0 : 48)};

    Card(app, card);
    DrawText(app, Text(kContentHeading), TextFormat::kSection,
             Rect{92, top + 16, text_right, top + 38}, palette::kTextPrimary);
    DrawText(app, description, TextFormat::kCaption,
             Rect{92, top + 40, text_right, top + 40 + description_height}, palette::kTextSecondary,
             TextAlign::kLeading, TextWrap::kWrap);

    // Without a controller (the render mode) nothing can be sent, and the
    // buttons show their normal look.
    const bool sending = app.controller && (content.state == ContentState::kConnecting ||
                                            content.state == ContentState::kPreparing ||
                                            content.state == ContentState::kSending);
    // Centres the buttons on the text block: with a block of 56 they start 12 below its top.
    const float button_top = top + 16 + (block - kButtonHeight) / 2;
    float x = buttons_left;
    for (std::size_t i = 0; i < 3; ++i) {
        const Action& action = actions[i];
        // Opening the receiver control stays possible during a transfer; only the two send buttons
        // are blocked.
        const bool enabled = action.id == kControlReceiverId || !sending;
        std::function<void()> run;
        if (action.id == kControlReceiverId) {
            run = [&app] { OpenControlReceiver(app); };
        } else {
            // Worked out now and captured by value, because action belongs to a local array that
            // no longer exists when the handler runs.
            const auto kind = action.id == kSendPhotoId ? protocol::ContentKind::kPhoto
                                                        : protocol::ContentKind::kDocument;
            run = [&app, kind] { PickAndSendContent(app, kind); };
        }
        Button(app, Rect{x, button_top, x + widths[i], button_top + kButtonHeight},
               UiString(action.text), action.glyph, ButtonType::kSecondary, enabled, action.id,
               std::move(run));
        x += widths[i] + 8;
    }
    if (!idle) {
        ContentStatusBlock(app, content, top + 16 + block + 12, inner_right);
    }
    return card.bottom;
}

void PrimaryRow(App& app, const SenderStatus& status, float top, float right,
                const HomeState& state) {
    const std::string label = Text(state.casting ? kStopCasting : kStartCasting);
    // The minimum of 150 keeps the button from shrinking with a short label, and the 62 leaves
    // room for the glyph and padding.
    const float width = std::max(MeasureTextWidth(app, label, TextFormat::kEmphasis) + 62, 150.0f);
    const Rect button{right - width, top, right, top + 40};
    // Starting and stopping share one handler, so the label and glyph only show which of them
    // applies. The button is disabled while a search or connection runs.
    Button(app, button, label, state.casting ? Glyph::kStop : Glyph::kCast, ButtonType::kPrimary,
           !state.busy, kPrimaryId, [&app] { PrimaryAction(app); });

    std::string line;
    Color dot = palette::kTextSecondary;
    // There is no default case: a kind not listed here would leave the line empty and the dot in
    // the secondary colour.
    switch (status.kind) {
        case StatusKind::kIdle:
            line = Text(kReady);
            break;
        case StatusKind::kSearching:
            line = Text(kSearching);
            dot = palette::kWarningText;
            break;
        case StatusKind::kReady:
            // Compares the raw status text before any translation, so this literal must stay
            // identical to the text that the sender sets. With any other text the line shows the
            // number of receivers.
            line = status.text == "Casting ended on the receiver"
                       ? Text(kEndedOnReceiver)
                       : FormatTemplate(UiString(kReceiverCount),
                                        std::to_string(status.receivers.size()));
            dot = palette::kSuccessText;
            break;
        case StatusKind::kConnecting:
            line = Text(kConnecting);
            dot = palette::kWarningText;
            break;
        case StatusKind::kCasting:
            line = LocalizeStatus(status.text);
            // Matches the banner: the warning colour while reconnecting, the success colour
            // otherwise.
            dot = status.reconnecting ? palette::kWarningText : palette::kSuccessText;
            break;
        case StatusKind::kError:
            line = LocalizeStatus(status.text);
            dot = palette::kErrorText;
            break;
    }
    FillCircle(app, 80, top + 20, 4, dot);
    DrawText(app, line, TextFormat::kCaption, Rect{92, top, button.left - 16, top + 40},
             palette::kTextSecondary);
}

}  // namespace

void DrawHome(App& app) {
    // Both snapshots are taken once, so all the cards of a frame show the same state. They are
    // local to this call, which is why click handlers copy what they need from them.
    const SenderStatus status = CurrentStatus(app);
    const ContentStatus content = CurrentContentStatus(app);
    // Must run before the cards are drawn, so that this frame already highlights a receiver and a
    // display that exist.
    NormaliseSelection(app, status);
    const HomeState state = StateOf(status);
    const float right = ContentRight(app);

    PageHeader(app, kLeft, 48, right - 140, UiString(kTitle), UiString(kSubtitle));
    const std::string search = Text(kSearchAgain);
    const float search_width = MeasureTextWidth(app, search, TextFormat::kBody) + 50;
    Button(app, Rect{right - search_width, 72, right, 104}, search, Glyph::kRefresh,
           ButtonType::kSecondary, state.interactive, kSearchAgainId, [&app] { SearchAgain(app); });

    // From here each block starts where the one above ended, so the page moves down when a banner
    // or notice appears.
    float y = StatusBanner(app, status, right);
    if (!app.notice.empty()) {
        Banner(app, Rect{kLeft, y, right, y + 40}, palette::kWarningFill, palette::kWarningText,
               Glyph::kAlert, {}, app.notice);
        // The notice is 40 high and followed by a gap of 12, the same step as the status banner.
        y += 52;
    }

    // Splits the width into two equal cards. With right at 900, each gets (900 - 76 - 16) / 2 =
    // 404: the first spans 76 to 480 and the second 496 to 900.
    const float middle = kLeft + (right - kLeft - kCardGap) / 2;
    ReceiverCard(app, status, Rect{kLeft, y, middle, y + kTopCardHeight}, state);
    DisplayCard(app, status, Rect{middle + kCardGap, y, right, y + kTopCardHeight}, state);
    // The height of this card varies with its wrapped text and the job's status line, so the
    // primary row is placed from the returned bottom.
    const float content_bottom = ContentCard(app, content, y + kTopCardHeight + kCardGap, right);
    PrimaryRow(app, status, content_bottom + 16, right, state);
}

}  // namespace nimbrel
