#include "receiver_window.h"

#include <cairo.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <numbers>
#include <string>
#include <utility>

#include "base/log.h"
#include "idle_screen.h"
#include "native_x11_window.h"
#include "protocol/reverse_input.h"
#include "ui/app.h"
#include "window_input.h"
#include "x11_picture_presenter.h"

namespace nimbrel::receiver {
namespace {

constexpr int kWindowedWidth = 1280;
constexpr int kWindowedHeight = 720;

using protocol::ReverseInputKind;

void DestroySurface(cairo_surface_t*& surface) {
    if (surface != nullptr) {
        cairo_surface_destroy(surface);
        surface = nullptr;
    }
}

// The photo at `path` as an image surface, turned upright; null when it
// cannot be read.
cairo_surface_t* LoadPhoto(const std::string& path) {
    GError* error = nullptr;
    GdkPixbuf* loaded = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (loaded == nullptr) {
        Log(LogLevel::kWarning,
            std::string("quillora-receiver: photo not shown: ") + error->message);
        g_error_free(error);
        return nullptr;
    }
    GdkPixbuf* upright = gdk_pixbuf_apply_embedded_orientation(loaded);
    g_object_unref(loaded);
    const int width = gdk_pixbuf_get_width(upright);
    const int height = gdk_pixbuf_get_height(upright);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    gdk_cairo_set_source_pixbuf(cr, upright, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    g_object_unref(upright);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

// Paints `surface` turned by rotation_deg clockwise into `shown`.
void PaintTurned(cairo_t* cr, cairo_surface_t* surface, const Rect& shown,
                 std::uint16_t rotation_deg) {
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    if (rotation_deg == 0 && shown.Width() == static_cast<float>(width) &&
        shown.Height() == static_cast<float>(height)) {
        // At its own size on whole pixels: a plain copy, with none of the
        // resampling below.
        cairo_set_source_surface(cr, surface, shown.left, shown.top);
        cairo_rectangle(cr, shown.left, shown.top, shown.Width(), shown.Height());
        cairo_fill(cr);
        return;
    }
    const TurnedSize turned = TurnedPictureSize(static_cast<std::uint32_t>(width),
                                                static_cast<std::uint32_t>(height), rotation_deg);
    cairo_save(cr);
    cairo_rectangle(cr, shown.left, shown.top, shown.Width(), shown.Height());
    cairo_clip(cr);
    cairo_translate(cr, shown.CentreX(), shown.CentreY());
    cairo_scale(cr, shown.Width() / turned.width, shown.Height() / turned.height);
    cairo_rotate(cr, rotation_deg * std::numbers::pi / 180.0);
    cairo_translate(cr, -width / 2.0, -height / 2.0);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Where a width × height picture turned by rotation_deg goes in the area,
// fitted on black. A picture already at its fitted size (the cast's pictures
// are scaled to it as they are decoded) is placed on whole pixels, so that
// drawing it is a copy rather than a resampling.
Rect ShownRect(float area_width, float area_height, std::uint32_t picture_width,
               std::uint32_t picture_height, std::uint16_t rotation_deg) {
    const TurnedSize turned = TurnedPictureSize(picture_width, picture_height, rotation_deg);
    const Rect fitted = FitPicture(area_width, area_height, turned.width, turned.height);
    const float width = static_cast<float>(turned.width);
    const float height = static_cast<float>(turned.height);
    if (std::fabs(fitted.Width() - width) > 1 || std::fabs(fitted.Height() - height) > 1) {
        return fitted;
    }
    const float left = std::floor((area_width - width) / 2);
    const float top = std::floor((area_height - height) / 2);
    return {left, top, left + width, top + height};
}

Rect ShownRect(float area_width, float area_height, cairo_surface_t* surface,
               std::uint16_t rotation_deg) {
    return ShownRect(
        area_width, area_height, static_cast<std::uint32_t>(cairo_image_surface_get_width(surface)),
        static_cast<std::uint32_t>(cairo_image_surface_get_height(surface)), rotation_deg);
}

// Black around `shown`, none under it.
void PaintBars(cairo_t* cr, float area_width, float area_height, const Rect& shown) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, 0, 0, area_width, area_height);
    cairo_rectangle(cr, shown.left, shown.top, shown.Width(), shown.Height());
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(cr);
}

}  // namespace

class ReceiverWindow::View : public std::enable_shared_from_this<View> {
  public:
    View(CastDisplay& display, ScreenInfo info)
        : display_(display), info_(std::move(info)), loop_(g_main_loop_new(nullptr, FALSE)) {
        app_.graphics.Init();
    }

    ~View() {
        DestroySurface(picture_);  // before the pixels it uses
        DestroySurface(photo_);
        g_main_loop_unref(loop_);
    }

    View(const View&) = delete;
    View& operator=(const View&) = delete;

    void Build(bool fullscreen) {
        window_ = gtk_window_new();
        gtk_window_set_title(GTK_WINDOW(window_), info_.name.c_str());
        gtk_window_set_icon_name(GTK_WINDOW(window_), "org.quillora.Quillora");
        int width = kWindowedWidth;
        int height = kWindowedHeight;
        if (fullscreen) {
            // Without a window manager the request to fill the screen is not
            // honoured; a window of the monitor's size at its corner is.
            GListModel* monitors = gdk_display_get_monitors(gdk_display_get_default());
            if (GdkMonitor* monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0))) {
                GdkRectangle geometry{};
                gdk_monitor_get_geometry(monitor, &geometry);
                width = geometry.width;
                height = geometry.height;
                g_object_unref(monitor);
            }
            gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
            gtk_window_fullscreen(GTK_WINDOW(window_));
        }
        gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
        g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                             static_cast<View*>(self)->OnDestroy();
                         }),
                         this);
        area_ = gtk_drawing_area_new();
        gtk_widget_set_focusable(area_, TRUE);
        gtk_drawing_area_set_draw_func(
            GTK_DRAWING_AREA(area_),
            [](GtkDrawingArea*, cairo_t* cr, int w, int h, gpointer self) {
                static_cast<View*>(self)->Draw(cr, w, h);
            },
            this, nullptr);
        g_signal_connect(area_, "resize",
                         G_CALLBACK(+[](GtkWidget* area, int w, int h, gpointer self) {
                             static_cast<View*>(self)->OnResize(area, w, h);
                         }),
                         this);
        ConnectInput();
        gtk_window_set_child(GTK_WINDOW(window_), area_);
        gtk_widget_grab_focus(area_);

        std::weak_ptr<View> weak = weak_from_this();
        display_.SetObserver([weak] {
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer data) -> gboolean {
                    if (auto self = static_cast<std::weak_ptr<View>*>(data)->lock()) {
                        self->Refresh();
                    }
                    return G_SOURCE_REMOVE;
                },
                new std::weak_ptr<View>(weak),
                [](gpointer data) { delete static_cast<std::weak_ptr<View>*>(data); });
        });
        gtk_window_present(GTK_WINDOW(window_));
        StartPresenter();
        Refresh();
    }

    void Run() {
        if (window_ != nullptr) {
            g_main_loop_run(loop_);
        }
    }

    // Through the loop itself, so that a Quit before Run is not lost.
    void Quit() {
        g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            g_main_loop_ref(loop_),
            [](gpointer loop) { g_main_loop_unref(static_cast<GMainLoop*>(loop)); });
    }

    void Close() {
        if (window_ != nullptr) {
            gtk_window_destroy(GTK_WINDOW(window_));
        }
    }

  private:
    // On X11 the cast's pictures go to the screen through a window of their
    // own instead of GTK's frame (see X11PicturePresenter); elsewhere, or when
    // the X server cannot take them as they are, GTK draws them.
    void StartPresenter() {
        const std::uint32_t xid = NativeX11Window(window_);
        if (xid == 0) {
            return;
        }
        try {
            presenter_ = std::make_unique<X11PicturePresenter>(
                xid, [&display = display_](std::vector<std::uint8_t> pixels) {
                    display.ReturnPixels(std::move(pixels));
                });
        } catch (const std::exception& error) {
            Log(LogLevel::kWarning,
                std::string("quillora-receiver: pictures drawn by GTK: ") + error.what());
            return;
        }
        if (gtk_widget_get_width(area_) > 0) {
            // Laid out already: the next resize may be a long way off.
            presenter_->SetLayout(AreaInWindow(), PlaceCast());
        }
    }

    void OnDestroy() {
        presenter_.reset();  // its thread is joined before the X window goes
        window_ = nullptr;
        area_ = nullptr;
        g_main_loop_quit(loop_);
    }

    // The cast's pictures come at the size they are shown at, in device pixels.
    void OnResize(GtkWidget* area, int width, int height) {
        const int scale = gtk_widget_get_scale_factor(area);
        display_.SetScreenSize({static_cast<std::uint32_t>(std::max(width, 0) * scale),
                                static_cast<std::uint32_t>(std::max(height, 0) * scale)});
        if (presenter_) {
            presenter_->SetLayout(AreaInWindow(), PlaceCast());
        }
    }

    // The drawing area in the X window's device pixels (inside the window's
    // decorations and shadow, when GTK draws them).
    WindowRect AreaInWindow() const {
        double x = 0;
        double y = 0;
        gtk_widget_translate_coordinates(area_, window_, 0, 0, &x, &y);
        double surface_x = 0;
        double surface_y = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(window_), &surface_x, &surface_y);
        const int scale = gtk_widget_get_scale_factor(area_);
        return {static_cast<int>(std::lround((x + surface_x) * scale)),
                static_cast<int>(std::lround((y + surface_y) * scale)),
                gtk_widget_get_width(area_) * scale, gtk_widget_get_height(area_) * scale};
    }

    // Presenter: where the cast's picture goes in the area, in device pixels;
    // the window's input is mapped through the same place.
    WindowRect PlaceCast() {
        const int scale = gtk_widget_get_scale_factor(area_);
        const float width = static_cast<float>(gtk_widget_get_width(area_) * scale);
        const float height = static_cast<float>(gtk_widget_get_height(area_) * scale);
        shown_ = {};
        if (cast_size_.width == 0 || cast_size_.height == 0) {
            return {};
        }
        const Rect fitted =
            ShownRect(width, height, cast_size_.width, cast_size_.height, rotation_deg_);
        const int left = static_cast<int>(std::lround(fitted.left));
        const int top = static_cast<int>(std::lround(fitted.top));
        const WindowRect place{left, top, static_cast<int>(std::lround(fitted.right)) - left,
                               static_cast<int>(std::lround(fitted.bottom)) - top};
        const float to_logical = 1.0f / static_cast<float>(scale);
        shown_ = {place.x * to_logical, place.y * to_logical, (place.x + place.width) * to_logical,
                  (place.y + place.height) * to_logical};
        return place;
    }

    // Takes what changed from the display; one redraw shows it all at once,
    // so a cast that starts or ends never shows an empty frame in between.
    void Refresh() {
        ScreenUpdate update = display_.Take();
        if (update.hold_started) {
            StartHoldTimer();
        }
        if (update.picture) {
            ShowPicture(std::move(*update.picture));
        }
        if (presenter_ && update.mode != ScreenMode::kCast) {
            presenter_->Hide();
        }
        if (update.mode_changed) {
            if (update.mode == ScreenMode::kPhoto) {
                DestroySurface(photo_);
                photo_ = LoadPhoto(update.photo_path);
            } else {
                DestroySurface(photo_);
            }
            if (update.mode == ScreenMode::kIdle) {
                DropPicture();
                dragging_ = false;
            }
        }
        mode_ = update.mode;
        // The presenter puts each picture on the screen; GTK draws only what
        // is beneath it, once a change.
        if (area_ != nullptr && (!presenter_ || update.mode_changed)) {
            gtk_widget_queue_draw(area_);
        }
    }

    // A lost cast's picture stays for the hold's time; a newer hold starts the
    // clock again.
    void StartHoldTimer() {
        if (hold_timer_ != 0) {
            g_source_remove(hold_timer_);
        }
        hold_timer_ = g_timeout_add_full(
            G_PRIORITY_DEFAULT, kLostCastHoldMs,
            [](gpointer data) -> gboolean {
                if (auto self = static_cast<std::weak_ptr<View>*>(data)->lock()) {
                    self->hold_timer_ = 0;
                    self->display_.EndHold();
                }
                return G_SOURCE_REMOVE;
            },
            new std::weak_ptr<View>(weak_from_this()),
            [](gpointer data) { delete static_cast<std::weak_ptr<View>*>(data); });
    }

    // The picture goes to the presenter, or its own pixels become the surface
    // that is drawn (RGB24 is B, G, R, unused in memory on this little-endian
    // target, rows of width × 4 bytes); the previous picture's buffer goes
    // back to the display for reuse.
    void ShowPicture(ScreenPicture picture) {
        DropPicture();
        cast_size_ = {picture.width, picture.height};
        rotation_deg_ = picture.rotation_deg;
        if (presenter_) {
            if (area_ != nullptr) {
                const WindowRect place = PlaceCast();
                presenter_->Present(std::move(picture), place);
            }
            return;
        }
        const int width = static_cast<int>(picture.width);
        const int height = static_cast<int>(picture.height);
        shown_picture_ = std::move(picture);
        picture_ = cairo_image_surface_create_for_data(
            shown_picture_.bgrx.data(), CAIRO_FORMAT_RGB24, width, height, width * 4);
        if (cairo_surface_status(picture_) != CAIRO_STATUS_SUCCESS) {
            DropPicture();
        }
    }

    void DropPicture() {
        cast_size_ = {};
        DestroySurface(picture_);
        if (!shown_picture_.bgrx.empty()) {
            display_.ReturnPixels(std::move(shown_picture_.bgrx));
            shown_picture_.bgrx.clear();
        }
    }

    void Draw(cairo_t* cr, int width, int height) {
        const float area_width = static_cast<float>(width);
        const float area_height = static_cast<float>(height);
        if (presenter_ && mode_ == ScreenMode::kCast) {
            // Beneath the presenter's window, seen only until it is mapped.
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_paint(cr);
            return;
        }
        shown_ = {};
        cairo_surface_t* surface = mode_ == ScreenMode::kCast    ? picture_
                                   : mode_ == ScreenMode::kPhoto ? photo_
                                                                 : nullptr;
        if (surface == nullptr) {
            DrawIdleScreen(app_, cr, width, height, info_);
            return;
        }
        const std::uint16_t rotation = mode_ == ScreenMode::kCast ? rotation_deg_ : 0;
        const Rect shown = ShownRect(area_width, area_height, surface, rotation);
        PaintBars(cr, area_width, area_height, shown);
        PaintTurned(cr, surface, shown, rotation);
        if (mode_ == ScreenMode::kCast) {
            shown_ = shown;
        }
    }

    // --- input ------------------------------------------------------------

    template <typename Handler>
    void Listen(gpointer instance, const char* signal, Handler handler) {
        g_signal_connect(instance, signal, G_CALLBACK(handler), this);
    }

    void ConnectInput() {
        for (const guint button : {GDK_BUTTON_PRIMARY, GDK_BUTTON_SECONDARY}) {
            GtkGesture* drag = gtk_gesture_drag_new();
            gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(drag), button);
            Listen(
                drag, "drag-begin", +[](GtkGestureDrag* gesture, double x, double y, View* self) {
                    self->OnPress(
                        gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture)), x, y);
                });
            Listen(
                drag, "drag-update",
                +[](GtkGestureDrag* gesture, double dx, double dy, View* self) {
                    double x = 0;
                    double y = 0;
                    gtk_gesture_drag_get_start_point(gesture, &x, &y);
                    self->OnPointer(ReverseInputKind::kMove, x + dx, y + dy);
                });
            Listen(
                drag, "drag-end", +[](GtkGestureDrag* gesture, double dx, double dy, View* self) {
                    double x = 0;
                    double y = 0;
                    gtk_gesture_drag_get_start_point(gesture, &x, &y);
                    self->OnRelease(x + dx, y + dy);
                });
            gtk_widget_add_controller(area_, GTK_EVENT_CONTROLLER(drag));
        }

        GtkEventController* motion = gtk_event_controller_motion_new();
        Listen(
            motion, "motion", +[](GtkEventControllerMotion*, double x, double y, View* self) {
                if (!self->dragging_) {
                    self->OnPointer(ReverseInputKind::kHover, x, y);
                }
            });
        gtk_widget_add_controller(area_, motion);

        GtkEventController* scroll =
            gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_VERTICAL);
        Listen(
            scroll, "scroll",
            +[](GtkEventControllerScroll* controller, double, double dy, View* self) {
                const bool surface =
                    gtk_event_controller_scroll_get_unit(controller) == GDK_SCROLL_UNIT_SURFACE;
                self->OnWheel(WheelDeltaFromScroll(dy, surface));
                return TRUE;
            });
        gtk_widget_add_controller(area_, scroll);

        GtkEventController* keys = gtk_event_controller_key_new();
        Listen(
            keys, "key-pressed",
            +[](GtkEventControllerKey* controller, guint keyval, guint keycode, GdkModifierType,
                View* self) { return self->OnKey(controller, keyval, keycode, true); });
        Listen(
            keys, "key-released",
            +[](GtkEventControllerKey* controller, guint keyval, guint keycode, GdkModifierType,
                View* self) { self->OnKey(controller, keyval, keycode, false); });
        gtk_widget_add_controller(area_, keys);
    }

    std::optional<PicturePoint> PointAt(double x, double y, MapMode mode) const {
        if (mode_ != ScreenMode::kCast || cast_size_.width == 0) {
            return std::nullopt;
        }
        return SenderPoint(shown_, rotation_deg_, x, y, mode);
    }

    void Send(ReverseInputKind kind, PicturePoint point, std::uint8_t flags = 0,
              std::int16_t wheel = 0) {
        display_.SendInput(protocol::ReverseInputEvent{static_cast<std::uint8_t>(kind), flags,
                                                       point.x, point.y, wheel});
    }

    void OnPress(guint button, double x, double y) {
        if (area_ != nullptr) {
            gtk_widget_grab_focus(area_);
        }
        if (dragging_) {
            return;  // one button at a time
        }
        if (const auto point = PointAt(x, y, MapMode::kStrict)) {
            dragging_ = true;
            drag_flags_ = button == GDK_BUTTON_SECONDARY ? protocol::kReverseInputRightButton : 0;
            Send(ReverseInputKind::kPress, *point, drag_flags_);
        }
    }

    void OnPointer(ReverseInputKind kind, double x, double y) {
        last_x_ = x;
        last_y_ = y;
        if (kind == ReverseInputKind::kMove && !dragging_) {
            return;
        }
        const MapMode mode = kind == ReverseInputKind::kMove ? MapMode::kClamp : MapMode::kStrict;
        if (const auto point = PointAt(x, y, mode)) {
            Send(kind, *point, kind == ReverseInputKind::kMove ? drag_flags_ : 0);
        }
    }

    void OnRelease(double x, double y) {
        if (!dragging_) {
            return;
        }
        dragging_ = false;
        Send(ReverseInputKind::kRelease, PointAt(x, y, MapMode::kClamp).value_or(PicturePoint{}),
             drag_flags_);
    }

    void OnWheel(std::int32_t delta) {
        const int notches = wheel_.Add(delta);
        if (notches == 0) {
            return;
        }
        const PicturePoint centre{32768, 32768};
        Send(ReverseInputKind::kWheel, PointAt(last_x_, last_y_, MapMode::kClamp).value_or(centre),
             0, static_cast<std::int16_t>(notches));
    }

    // Keys go by what they are without modifiers (Shift is a key of its own
    // on the sender too). F11 is the window's own: full screen on and off.
    bool OnKey(GtkEventControllerKey* controller, guint keyval, guint keycode, bool pressed) {
        if (keyval == GDK_KEY_F11) {
            if (pressed && window_ != nullptr) {
                if (gtk_window_is_fullscreen(GTK_WINDOW(window_))) {
                    gtk_window_unfullscreen(GTK_WINDOW(window_));
                } else {
                    gtk_window_fullscreen(GTK_WINDOW(window_));
                }
            }
            return true;
        }
        guint plain = keyval;
        GdkDisplay* display = gtk_widget_get_display(area_);
        const int group = static_cast<int>(gtk_event_controller_key_get_group(controller));
        gdk_display_translate_key(display, keycode, GdkModifierType{}, group, &plain, nullptr,
                                  nullptr, nullptr);
        const std::optional<std::uint16_t> code = VirtualKeyForKeyval(plain);
        if (!code || mode_ != ScreenMode::kCast) {
            return false;
        }
        Send(pressed ? ReverseInputKind::kKeyDown : ReverseInputKind::kKeyUp,
             PicturePoint{*code, 0});
        return true;
    }

    App app_;  // the toolkit's drawing state; no controller, no pages
    CastDisplay& display_;
    const ScreenInfo info_;
    GMainLoop* loop_;
    GtkWidget* window_ = nullptr;
    GtkWidget* area_ = nullptr;
    ScreenMode mode_ = ScreenMode::kIdle;
    std::unique_ptr<X11PicturePresenter> presenter_;  // null: GTK draws the pictures
    guint hold_timer_ = 0;                // ends the hold of a lost cast's picture; 0 when none
    PictureSize cast_size_;               // of the newest picture of the cast; 0 when none
    ScreenPicture shown_picture_;         // without the presenter: the newest picture
    cairo_surface_t* picture_ = nullptr;  // drawing shown_picture_'s pixels
    std::uint16_t rotation_deg_ = 0;
    cairo_surface_t* photo_ = nullptr;
    Rect shown_;  // where the cast's picture was drawn last
    bool dragging_ = false;
    std::uint8_t drag_flags_ = 0;
    WheelAccumulator wheel_;
    double last_x_ = 0;
    double last_y_ = 0;
};

ReceiverWindow::ReceiverWindow(CastDisplay& display, ScreenInfo info, bool fullscreen)
    : view_(std::make_shared<View>(display, std::move(info))) {
    view_->Build(fullscreen);
}

ReceiverWindow::~ReceiverWindow() {
    view_->Close();
}

void ReceiverWindow::Run() {
    view_->Run();
}

void ReceiverWindow::Quit() {
    view_->Quit();
}

}  // namespace nimbrel::receiver
