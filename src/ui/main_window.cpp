/*
 * Builds the GTK window, draws the App's pages into a drawing area and keeps a native text entry
 * aligned with the field the page draws. Each draw compares the entry with what the frame asks for
 * and, on a difference, posts a placement to the main loop, which leads the overlay to call
 * ChildPositionCallback. Other threads reach the window through Post, whose tasks run only while
 * the shared alive flag is true. Closing, destroying the window and deleting the object all go
 * through Shutdown, which clears that flag before it stops the background work.
 */
#include "ui/main_window.h"

#include <gtk/gtk.h>

#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include "app/history.h"
#include "app/preferences.h"
#include "net/known_receivers.h"
#include "platform/linux/linux_sender_backend.h"
#include "platform/linux/session_type.h"
#include "sender/sender_controller.h"
#include "ui/app_ops.h"
#include "ui/fast_capture_probe.h"
#include "ui/file_reveal.h"
#include "ui/frame.h"
#include "ui/screen_view_window.h"
#include "ui/ui_language.h"
#include "ui/ui_strings.h"
#include "ui/window_dialogs.h"

namespace nimbrel {
namespace {

constexpr int kDefaultWidth = 1100;  // DIPs
constexpr int kDefaultHeight = 760;
constexpr int kMinimumWidth = 960;
constexpr int kMinimumHeight = 720;
constexpr int kAddressPlaceholderEntry = 10;
constexpr const char* kAddressBoxClass = "quillora-address";
constexpr const char* kIconName = "org.quillora.Quillora";

// The address box draws only its text: the page draws the field around it.
// Enabled: TextPrimary on white; disabled: TextDisabled on #F5F7FA; the
// placeholder in TextDisabled.
std::string AddressBoxCss(bool english) {
    // The family name contains spaces, so it is quoted in the CSS. The zero minimum sizes and
    // paddings keep the theme from making the entry larger than the field drawn on the page.
    const char* family = english ? "Noto Sans" : "Noto Sans CJK SC";
    return std::string("entry.") + kAddressBoxClass +
           " { min-height: 0; min-width: 0; margin: 0; padding: 0; border: none;"
           " border-radius: 0; outline: none; box-shadow: none; background: #FFFFFF;"
           " color: #14213D; caret-color: #14213D; font-family: \"" +
           family +
           "\"; font-size: 14px; font-weight: 400; }\n"
           "entry." +
           kAddressBoxClass +
           ":focus-within { outline: none; box-shadow: none; }\n"
           "entry." +
           kAddressBoxClass + ":disabled { background: #F5F7FA; color: #A3ACBD; }\n" + "entry." +
           kAddressBoxClass + " placeholder { color: #A3ACBD; }\n";
}

// The box's pixel rect: each edge rounded to the nearest pixel.
GdkRectangle PixelRect(const Rect& rect) {
    // The width comes from the rounded edges, not from rounding the width itself, so both edges
    // land on the nearest pixel. Edges at 10.4 and 20.6 become 10 and 21, a width of 11, although
    // the exact width is 10.2.
    const int left = static_cast<int>(std::lround(rect.left));
    const int top = static_cast<int>(std::lround(rect.top));
    return GdkRectangle{left, top, static_cast<int>(std::lround(rect.right)) - left,
                        static_cast<int>(std::lround(rect.bottom)) - top};
}

}  // namespace

MainWindow::MainWindow(GtkApplication* application) : application_(application) {}

std::unique_ptr<MainWindow> MainWindow::Create(GtkApplication* application) {
    // The constructor is private, so make_unique cannot be used here. The object stays at this
    // heap address when the unique_ptr is moved, which lets the controller callback and the GTK
    // signals keep a raw pointer to it.
    std::unique_ptr<MainWindow> window(new MainWindow(application));
    App& app = window->app_;
    app.history = LoadHistory();
    app.preferences = LoadPreferences();
    // What Diagnostics, the log and About say about the screen capture. A Wayland
    // desktop shares its screen through the portal whatever Xwayland offers.
    if (IsWaylandSession()) {
        app.desktop_session = DesktopSession::kWayland;
    } else {
        app.fast_capture_supported = ProbeFastCaptureSupport();
    }
    ApplyUiLanguagePreference(app.preferences.language);
    // Returning here deletes a window that has no widgets and no controller yet, so the destructor
    // and Shutdown have to cope with both being null.
    if (!app.graphics.Init()) {
        return nullptr;
    }
    app.known_receivers = std::make_shared<KnownReceivers>(DefaultStorePath());
    LinuxSenderBackendConfig config;
    // The App and the backend share one store object, so both work on the same set of known
    // receivers.
    config.store = app.known_receivers;
    MainWindow* self = window.get();
    app.controller =
        std::make_unique<SenderController>(CreateLinuxSenderBackend(std::move(config)), [self] {
            // Any thread: only hand a redraw to the window thread.
            self->Post([self] {
                if (!self->app_.closing) {
                    self->Invalidate();
                }
            });
        });
    // The widgets must exist before the shell is published and the language applied:
    // ApplyAddressBoxLanguage does nothing while there is no entry.
    window->BuildWidgets();
    app.shell = self;
    ApplyLanguage(app);
    // Failing to list the displays is not fatal: the window still opens and shows the error as a
    // notice.
    try {
        app.controller->RefreshDisplays();
    } catch (const std::exception& error) {
        SetNotice(app, error.what(), palette::kErrorText);
    }
    StartDiscovery(app);
    return window;
}

MainWindow::~MainWindow() {
    Shutdown();
    // The pointer is already null if the user closed the window, because DestroyCallback cleared
    // it; destroying it again would touch a freed widget.
    if (window_ != nullptr) {
        gtk_window_destroy(window_);
    }
    // The provider is not a widget and does not go away with the window. The display holds its own
    // reference from BuildWidgets, so it is removed there first and then our reference is dropped.
    if (entry_style_ != nullptr) {
        if (GdkDisplay* display = gdk_display_get_default(); display != nullptr) {
            gtk_style_context_remove_provider_for_display(display,
                                                          GTK_STYLE_PROVIDER(entry_style_));
        }
        g_object_unref(entry_style_);
    }
    app_.shell = nullptr;
}

void MainWindow::BuildWidgets() {
    window_ = GTK_WINDOW(gtk_application_window_new(application_));
    gtk_window_set_title(window_, "Quillora");
    gtk_window_set_icon_name(window_, kIconName);
    gtk_window_set_default_size(window_, kDefaultWidth, kDefaultHeight);

    area_ = gtk_drawing_area_new();
    gtk_widget_set_focusable(area_, TRUE);
    gtk_widget_set_hexpand(area_, TRUE);
    gtk_widget_set_vexpand(area_, TRUE);
    gtk_drawing_area_set_draw_func(
        GTK_DRAWING_AREA(area_),
        [](GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer self) {
            DrawCallback(GTK_WIDGET(area), cr, width, height, self);
        },
        this, nullptr);

    entry_ = gtk_entry_new();
    gtk_widget_add_css_class(entry_, kAddressBoxClass);
    // An entry normally asks for room for many characters. One character keeps its minimum width
    // small, so that the page's rectangle decides the size.
    gtk_editable_set_width_chars(GTK_EDITABLE(entry_), 1);
    gtk_editable_set_max_width_chars(GTK_EDITABLE(entry_), 1);
    // The entry stays hidden until PlaceAddressBox has a rectangle for it.
    gtk_widget_set_visible(entry_, FALSE);
    entry_style_ = gtk_css_provider_new();
    gtk_style_context_add_provider_for_display(gtk_widget_get_display(GTK_WIDGET(window_)),
                                               GTK_STYLE_PROVIDER(entry_style_),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    overlay_ = gtk_overlay_new();
    // The request on the window's only child also acts as the minimum size of the window's
    // content.
    gtk_widget_set_size_request(overlay_, kMinimumWidth, kMinimumHeight);
    gtk_overlay_set_child(GTK_OVERLAY(overlay_), area_);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), entry_);
    g_signal_connect(overlay_, "get-child-position", G_CALLBACK(ChildPositionCallback), this);
    gtk_window_set_child(window_, overlay_);

    g_signal_connect(window_, "close-request", G_CALLBACK(CloseRequestCallback), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(DestroyCallback), this);
    ConnectInput();
}

void MainWindow::Present() {
    if (window_ == nullptr) {
        return;
    }
    gtk_window_present(window_);
    // Focus goes to the page only if nothing has it, so bringing the window forward does not take
    // it away from the address box while the user types.
    if (gtk_root_get_focus(GTK_ROOT(window_)) == nullptr) {
        gtk_widget_grab_focus(area_);
    }
}

void MainWindow::Close() {
    if (window_ != nullptr) {
        gtk_window_close(window_);
    }
}

void MainWindow::DrawCallback(GtkWidget*, cairo_t* cr, int width, int height, void* self) {
    static_cast<MainWindow*>(self)->Draw(cr, width, height);
}

void MainWindow::Draw(cairo_t* cr, int width, int height) {
    // GTK applies the monitor's scale itself: one DIP is one logical pixel.
    app_.scale = 1.0f;
    app_.client_width = width;
    app_.client_height = height;
    DrawPage(app_, cr);
    // Widgets must not be shown, moved or re-enabled while GTK is drawing:
    // the box follows the frame from the main loop.
    if (!placement_posted_ && AddressBoxOutOfDate()) {
        placement_posted_ = true;
        Post([this] {
            placement_posted_ = false;
            PlaceAddressBox();
        });
    }
}

bool MainWindow::AddressBoxEnabled() const {
    const StatusKind kind = CurrentStatus(app_).kind;
    return kind != StatusKind::kSearching && kind != StatusKind::kConnecting &&
           kind != StatusKind::kCasting;
}

// Tells whether PlaceAddressBox has something to do. The two must agree: a difference reported
// here but not settled there would post another placement after every draw. While the page wants
// no box, only visibility counts; its rectangle and enabled state are ignored.
bool MainWindow::AddressBoxOutOfDate() const {
    if (entry_ == nullptr || app_.closing) {
        return false;
    }
    const bool shown = gtk_widget_get_visible(entry_);
    if (!app_.address_box_visible) {
        return shown;
    }
    return !shown || !(app_.address_box_rect == app_.placed_address_box_rect) ||
           static_cast<bool>(gtk_widget_get_sensitive(entry_)) != AddressBoxEnabled();
}

void MainWindow::PlaceAddressBox() {
    if (entry_ == nullptr || app_.closing) {
        return;
    }
    if (!app_.address_box_visible) {
        gtk_widget_set_visible(entry_, FALSE);
        return;
    }
    const bool enabled = AddressBoxEnabled();
    if (!enabled && AddressBoxFocused()) {
        // A focused entry that turns insensitive misses its focus-out.
        gtk_widget_grab_focus(area_);
    }
    gtk_widget_set_sensitive(entry_, enabled);
    if (!(app_.address_box_rect == app_.placed_address_box_rect) ||
        !gtk_widget_get_visible(entry_)) {
        // ChildPositionCallback reads this copy, so it has to be stored before the new allocation
        // is requested.
        app_.placed_address_box_rect = app_.address_box_rect;
        gtk_widget_set_visible(entry_, TRUE);
        gtk_widget_queue_allocate(overlay_);
    }
}

int MainWindow::ChildPositionCallback(GtkWidget*, GtkWidget* child, void* allocation, void* self) {
    auto* window = static_cast<MainWindow*>(self);
    auto* place = static_cast<GdkRectangle*>(allocation);
    *place = PixelRect(window->app_.placed_address_box_rect);
    // Never below what the entry needs: grow around the centre instead.
    int minimum_width = 0;
    int minimum_height = 0;
    gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &minimum_width, nullptr, nullptr,
                       nullptr);
    gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, -1, &minimum_height, nullptr, nullptr,
                       nullptr);
    if (place->width < minimum_width) {
        place->width = minimum_width;
    }
    // Half of the missing height goes above the field: for a height of 20 and a minimum of 34, y
    // moves up by 7 and the height becomes 34. A width that is too small grows to the right, with
    // the left edge kept.
    if (place->height < minimum_height) {
        place->y -= (minimum_height - place->height) / 2;
        place->height = minimum_height;
    }
    // TRUE tells the overlay that the position was supplied; otherwise it would use its own
    // default placement.
    return TRUE;
}

void MainWindow::Invalidate() {
    if (area_ != nullptr) {
        gtk_widget_queue_draw(area_);
    }
}

std::string MainWindow::AddressText() const {
    return entry_ != nullptr ? gtk_editable_get_text(GTK_EDITABLE(entry_)) : "";
}

void MainWindow::SetAddressText(std::string_view text) {
    if (entry_ != nullptr) {
        // The copy is needed because GTK expects a terminating NUL, which a string_view does not
        // guarantee.
        gtk_editable_set_text(GTK_EDITABLE(entry_), std::string(text).c_str());
    }
}

bool MainWindow::AddressBoxFocused() const {
    if (window_ == nullptr) {
        return false;
    }
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window_));
    // The keyboard focus of a GtkEntry sits on the text widget inside it, so comparing with the
    // entry alone would miss it.
    return focus != nullptr && (focus == entry_ || gtk_widget_is_ancestor(focus, entry_));
}

void MainWindow::ApplyAddressBoxLanguage() {
    if (entry_ == nullptr) {
        return;
    }
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry_),
                                   std::string(UiString(kAddressPlaceholderEntry)).c_str());
    // Loading replaces the provider's previous rules, so it can be repeated at each language
    // change without adding the provider to the display again.
    gtk_css_provider_load_from_data(entry_style_, AddressBoxCss(UiLanguageIsEnglish).c_str(), -1);
}

void MainWindow::PickFile(protocol::ContentKind kind,
                          std::function<void(std::string path)> on_chosen) {
    if (window_ != nullptr) {
        ShowOpenFileDialog(window_, kind, alive_, std::move(on_chosen));
    }
}

void MainWindow::AskYesNo(std::string question, std::function<void()> on_yes) {
    if (window_ != nullptr) {
        ShowYesNoQuestion(window_, question, alive_, std::move(on_yes));
    }
}

void MainWindow::OpenScreenView(std::string host) {
    // At most one screen view exists. An open one is brought forward and host is then ignored; a
    // closed one is deleted before its successor is created.
    if (screen_view_ != nullptr && screen_view_->IsOpen()) {
        screen_view_->Present();
        return;
    }
    screen_view_.reset();
    try {
        screen_view_ = std::make_unique<ScreenViewWindow>(application_, app_, std::move(host));
    } catch (const std::exception& error) {
        SetNotice(app_, error.what(), palette::kErrorText);
        return;
    }
    screen_view_->on_closed = [this] {
        // Not from inside the closing window's own call: on the next turn.
        Post([this] {
            // By the time this runs, OpenScreenView may have put a new window in the same member,
            // so only a closed one is deleted.
            if (screen_view_ != nullptr && !screen_view_->IsOpen()) {
                screen_view_.reset();
            }
        });
    };
    screen_view_->Present();
}

void MainWindow::RevealFile(const std::filesystem::path& file) {
    RevealInFileManager(file);
}

void MainWindow::Post(std::function<void()> task) {
    // Tasks may capture this without further checks: Shutdown clears the flag on the window
    // thread, the same thread that runs them, and a task whose turn comes later is dropped.
    PostToMainLoop(alive_, std::move(task));
}

int MainWindow::CloseRequestCallback(GtkWindow*, void* self) {
    static_cast<MainWindow*>(self)->Shutdown();
    // With FALSE, GTK goes on to destroy the window, which brings DestroyCallback. Its second
    // Shutdown call returns at once.
    return FALSE;  // let the window go
}

void MainWindow::DestroyCallback(GtkWidget*, void* self) {
    auto* window = static_cast<MainWindow*>(self);
    // Covers a window destroyed without a close request. The background work stops before the
    // widget pointers are cleared.
    window->Shutdown();
    window->OnWidgetsDestroyed();
}

void MainWindow::OnWidgetsDestroyed() {
    window_ = nullptr;
    overlay_ = nullptr;
    area_ = nullptr;
    entry_ = nullptr;
}

void MainWindow::Shutdown() {
    // Set before any other step, so a nested call made while the parts below are closing returns
    // immediately.
    if (shut_down_) {
        return;
    }
    shut_down_ = true;
    app_.closing = true;
    // Nothing posted from now on runs: the window is going away.
    *alive_ = false;
    // The flag is already false here, so a task posted by on_closed during this Close is dropped
    // and cannot reach screen_view_ while it is being reset.
    if (screen_view_ != nullptr) {
        screen_view_->Close();
        screen_view_.reset();
    }
    ScreenViewWindow::JoinBackgroundThreads();
    app_.worker.Join();
    // Cancels content, stops the cast (STOP to the receiver) and joins its threads.
    app_.controller.reset();
}

}  // namespace nimbrel
