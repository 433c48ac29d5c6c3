/*
 * Shows a receiver's screen in a GTK window and sends the user's pointer, wheel, key and text
 * input back to it. The constructor builds the widgets and then starts a connect on a background
 * thread. Once connected, the session's callbacks feed the decoder, whose pictures go through a
 * PictureSlot to Draw on the window thread, while the input handlers send through the same
 * session. Closing sets closing_, after which late callbacks and posted tasks do nothing.
 * Connecting and stopping can block, so both run on BackgroundThreads, which JoinAll waits for.
 */
#include "ui/screen_view_window.h"

#include <cairo.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "media/codec/av_picture_decoder.h"
#include "net/screen_view_session.h"
#include "sender/sender_controller.h"
#include "ui/app.h"
#include "ui/app_ops.h"
#include "ui/picture_slot.h"
#include "ui/screen_view_mapping.h"
#include "ui/shapes.h"
#include "ui/text.h"
#include "ui/ui_strings.h"

namespace nimbrel {
namespace {

// The entry constants are indexes for UiString, so they must stay in step with the string table.
constexpr int kTitleEntry = 93;
constexpr int kHintEntry = 94;
constexpr int kConnectingEntry = 95;
constexpr int kDisconnectedEntry = 96;
constexpr int kCannotConnectEntry = 97;
constexpr int kDefaultWidth = 1100;
constexpr int kDefaultHeight = 700;
constexpr float kButtonRadius = 6;
// Clears the last toolbar button, whose right edge is at 12 + 4 * 84 + 76 = 424.
constexpr float kHintLeft = 440;
constexpr float kHintRightMargin = 12;
constexpr Color kStatusColour = Rgb(0xC9D3E6);
constexpr const char* kStateKey = "quillora-screen-view";

// The connect workers and closing threads of every window. They may outlive
// their window (a connect cannot be interrupted), so they belong to the
// process; finished ones are joined whenever a new one starts, the rest by
// JoinAll at exit.
class BackgroundThreads {
  public:
    // Created on first use and destroyed at process exit, when the destructor joins whatever is
    // still running.
    static BackgroundThreads& Instance() {
        static BackgroundThreads instance;
        return instance;
    }

    ~BackgroundThreads() { JoinAll(); }

    // The new thread is listed under the same lock that creates it, so JoinAll cannot miss it.
    // Finished threads are moved out first and joined after the lock is released. An exception
    // that leaves body would end the process, so a body has to handle its own.
    void Start(std::function<void()> body) {
        std::vector<std::thread> finished;
        {
            std::lock_guard lock(mutex_);
            // Shared by the entry and the thread, so the flag stays valid when the vector moves
            // its entries or the entry is erased.
            auto done = std::make_shared<std::atomic<bool>>(false);
            entries_.push_back({std::thread([body = std::move(body), done] {
                                    body();
                                    done->store(true);
                                }),
                                done});
            for (auto it = entries_.begin(); it != entries_.end();) {
                if (it->done->load()) {
                    finished.push_back(std::move(it->thread));
                    it = entries_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (std::thread& thread : finished) {
            thread.join();
        }
    }

    void JoinAll() {
        for (;;) {
            // The list is swapped out so that the joins happen without the lock and a running body
            // can still call Start. The loop repeats until a pass finds nothing, which catches
            // threads added during the joins. It must not run on one of these threads, since a
            // thread cannot join itself.
            std::vector<Entry> entries;
            {
                std::lock_guard lock(mutex_);
                entries.swap(entries_);
            }
            if (entries.empty()) {
                return;
            }
            for (Entry& entry : entries) {
                entry.thread.join();
            }
        }
    }

  private:
    BackgroundThreads() = default;

    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

// Runs `task` on the window thread (the default main context) soon. Always
// through an idle source: g_main_context_invoke would run it right here on
// the calling thread whenever the window thread is not inside the loop.
void PostToWindowThread(std::function<void()> task) {
    // The task is moved to the heap and deleted by the destroy notification once its source is
    // removed, after it has run or when the context drops it. The default priority puts it ahead
    // of GTK's own redraw work, which has a lower one.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Sets the owner's drawing target for the toolkit while one frame is drawn.
class DrawingTarget {
  public:
    // Clears the target on every way out of Draw, exceptions included, so that no later drawing
    // uses a finished cairo context. It does not restore an earlier target, so two of these must
    // not be nested for one App.
    DrawingTarget(App& app, cairo_t* cr) : app_(app) { app_.graphics.target = cr; }
    ~DrawingTarget() { app_.graphics.target = nullptr; }
    DrawingTarget(const DrawingTarget&) = delete;
    DrawingTarget& operator=(const DrawingTarget&) = delete;

  private:
    App& app_;
};

}  // namespace

std::string ScreenViewTitleName(const App& owner, std::string_view host) {
    // An address the user typed is shown as typed, even when a listed receiver with the same host
    // has a name. Otherwise the first receiver with that host decides, and one without a name
    // falls back to the host.
    if (TypedAddress(owner) == host) {
        return std::string(host);
    }
    for (const LinkTarget& receiver : CurrentStatus(owner).receivers) {
        if (receiver.host == host) {
            return receiver.name.empty() ? std::string(host) : receiver.name;
        }
    }
    return std::string(host);
}

// The window's state, shared by the window thread, the connect worker, the
// session's callbacks and the posted tasks; each checks `closing_` first.
// The GTK window keeps a reference, so that every signal handler finds it.
// GTK objects are touched on the window thread only, and are let go when the
// window is destroyed, so the last reference may be dropped on any thread.
class ScreenViewWindow::View : public std::enable_shared_from_this<View> {
  public:
    // Keeps a plain pointer to the owner's controller, which the connect worker uses even after
    // the window has closed. The controller therefore has to live until the background threads are
    // joined.
    View(App& owner, std::string host, std::string title)
        : owner_(owner),
          controller_(owner.controller.get()),
          host_(std::move(host)),
          title_(std::move(title)) {
        if (controller_ == nullptr) {
            throw std::logic_error("screen view needs the sender controller");
        }
        // The callback captures plain this: shared_from_this does not work inside a constructor,
        // and a shared pointer held by a member would keep the View alive for ever. Decoding is
        // started by session callbacks that hold their own reference, so the View exists while a
        // picture is delivered.
        decoder_ = std::make_shared<AvPictureDecoder>(
            [this](std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                   const std::uint8_t* pixels) { OnPicture(width, height, stride, pixels); });
    }

    ~View() {
        // OnDestroy normally drops the surface earlier. This covers a View that goes away without
        // it, and an image surface is no GTK object, so the thread does not matter.
        if (picture_ != nullptr) {
            cairo_surface_destroy(picture_);
        }
    }

    View(const View&) = delete;
    View& operator=(const View&) = delete;

    const std::string& host() const { return host_; }
    GtkWidget* window() const { return window_; }
    // Window thread only, because drawn_sequence_ has no lock, unlike the slot's counts. When
    // drawn equals decoded, the newest picture has been taken for painting.
    ScreenViewWindow::PictureStats picture_stats() const {
        const PictureSlot::Counts counts = pictures_.counts();
        return {.decoded = counts.put,
                .redraws_requested = counts.redraws_requested,
                .drawn = drawn_sequence_};
    }

    // Separate from the constructor because shared_from_this needs a shared_ptr that already owns
    // the View; the ScreenViewWindow constructor calls this right after make_shared.
    void Build(GtkApplication* application) {
        window_ = gtk_window_new();
        if (application != nullptr) {
            gtk_window_set_application(GTK_WINDOW(window_), application);
        }
        const std::string title = std::string(UiString(kTitleEntry)) + " — " + title_;
        gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window_), kDefaultWidth, kDefaultHeight);
        // This reference is what makes the plain pointers given to the signal handlers valid: the
        // View lasts at least as long as the window's data, even when the ScreenViewWindow is
        // gone.
        g_object_set_data_full(
            G_OBJECT(window_), kStateKey, new std::shared_ptr<View>(shared_from_this()),
            [](gpointer data) { delete static_cast<std::shared_ptr<View>*>(data); });
        g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                             static_cast<View*>(self)->OnDestroy();
                         }),
                         this);

        // Held until the window's destroy handler has let go of the input
        // method: by then the window has already dropped its child.
        area_ = GTK_WIDGET(g_object_ref_sink(gtk_drawing_area_new()));
        // A drawing area takes no keyboard focus by default, and without it the key controller and
        // the input method would get nothing.
        gtk_widget_set_focusable(area_, TRUE);
        gtk_drawing_area_set_draw_func(
            GTK_DRAWING_AREA(area_),
            [](GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer self) {
                static_cast<View*>(self)->Draw(cr, width, height);
            },
            this, nullptr);
        ConnectInput();
        gtk_window_set_child(GTK_WINDOW(window_), area_);
        gtk_widget_grab_focus(area_);
    }

    void StartConnect() {
        // The captured reference keeps the View alive until the connect attempt returns, however
        // long that takes.
        BackgroundThreads::Instance().Start([self = shared_from_this()] { self->Connect(); });
    }

    // Ends the session without waiting for the network; idempotent.
    void CloseSession() {
        std::unique_ptr<ScreenViewSession> taken;
        {
            std::lock_guard lock(session_mutex_);
            // The flag is changed under the mutex that Connect holds when it checks it. Either
            // Connect has already stored the session and it is taken below, or Connect sees the
            // flag and stops the session itself, so no session is left running.
            if (closing_.exchange(true)) {
                return;
            }
            taken = std::move(session_);
        }
        if (taken) {
            // Stop joins the session's threads, which may wait on the network.
            auto holder = std::make_shared<std::unique_ptr<ScreenViewSession>>(std::move(taken));
            // std::function needs a copyable callable, which a lambda holding a unique_ptr is not;
            // hence the shared holder. The reset destroys the session on this thread, right after
            // Stop, and with it the callbacks' references to the View.
            BackgroundThreads::Instance().Start([holder] {
                (*holder)->Stop();
                holder->reset();
            });
        }
    }

    void Close() {
        // Runs first so that the CloseSession inside OnDestroy returns at once. OnDestroy sets
        // window_ to null, which makes a second Close do nothing.
        CloseSession();
        if (window_ != nullptr) {
            gtk_window_destroy(GTK_WINDOW(window_));  // OnDestroy runs inside
        }
    }

    // Set and called on the window thread. OnDestroy calls it at most once, and the
    // ScreenViewWindow destructor empties it beforehand.
    std::function<void()> notify_closed;

  private:
    // --- connect worker -----------------------------------------------------

    void Connect() {
        std::unique_ptr<ScreenViewSession> session;
        try {
            // Blocks until the session is open or an exception tells why not; the exception's text
            // is shown after the "cannot connect" string.
            session = controller_->OpenScreenViewSession(host_, SessionCallbacks());
        } catch (const std::exception& error) {
            PostToWindowThread([self = shared_from_this(), reason = std::string(error.what())] {
                self->ShowStatus(std::string(UiString(kCannotConnectEntry)) + reason);
            });
            return;
        }
        // Remembers the outcome so that Stop can run after the lock is released. Stopping under
        // the lock would make the window thread wait for the network in StartedSession or
        // CloseSession.
        bool stored = false;
        {
            std::lock_guard lock(session_mutex_);
            if (!closing_.load()) {
                session_ = std::move(session);
                stored = true;
            }
        }
        if (!stored) {
            // The window closed while connecting: this thread is not one of
            // the session's own, so it may stop and destroy it here.
            session->Stop();
            return;
        }
        PostToWindowThread([self = shared_from_this()] { self->OnConnected(); });
    }

    // The callbacks keep this state alive for as long as the session exists.
    ScreenViewCallbacks SessionCallbacks() {
        // Forms a cycle while connected: the View owns the session, whose callbacks own the View.
        // CloseSession breaks it by moving the session out, so every closed window has to go
        // through it.
        std::shared_ptr<View> self = shared_from_this();
        return {[self](const protocol::ScreenViewConfig& config) {
                    // Only saves work after closing. The flag may change right after the test,
                    // which does no harm because self keeps the decoder alive.
                    if (!self->closing_.load()) {
                        self->decoder_->Configure(config);
                    }
                },
                [self](const std::uint8_t* data, std::size_t size, std::int64_t pts_us,
                       bool key_frame) {
                    if (!self->closing_.load()) {
                        self->decoder_->Decode(data, size, static_cast<std::uint64_t>(pts_us),
                                               key_frame);
                    }
                },
                [self](const std::string& reason) {
                    if (self->closing_.load()) {
                        return;
                    }
                    PostToWindowThread([self, reason] {
                        std::string text(UiString(kDisconnectedEntry));
                        // A reason of exactly "closed" shows the plain disconnected text; another
                        // one, say "timeout", is added on a second line.
                        if (reason != "closed") {
                            text += "\n" + reason;
                        }
                        self->ShowStatus(std::move(text));
                    });
                }};
    }

    // --- decoder output (session's receiving thread, decoder lock held) -----

    void OnPicture(std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                   const std::uint8_t* pixels) {
        // An empty picture would give TakeNewPicture nothing to copy and FitPicture nothing to
        // scale.
        if (closing_.load() || width == 0 || height == 0) {
            return;
        }
        // At most one redraw request is outstanding; pictures that arrive
        // meanwhile replace the waiting one.
        if (pictures_.Put(width, height, stride, pixels)) {
            PostToWindowThread([self = shared_from_this()] {
                // Tested again when the task runs, because the window may have been destroyed
                // since it was posted.
                if (!self->closing_.load() && self->area_ != nullptr) {
                    gtk_widget_queue_draw(self->area_);
                }
            });
        }
    }

    // --- window thread ----------------------------------------------------

    void OnConnected() {
        if (closing_.load()) {
            return;
        }
        // With no status and no picture yet, Draw goes on showing the connecting text until the
        // first picture is taken.
        status_text_.clear();
        Redraw();
    }

    void ShowStatus(std::string text) {
        if (closing_.load()) {
            return;
        }
        status_text_ = std::move(text);
        // Draw shows the text only when there is no picture. Dropping the current one is not
        // enough, since a picture still waiting in the slot would be taken by the next Draw and
        // cover the message.
        DropPicture();
        pictures_.Clear();
        Redraw();
    }

    void Redraw() {
        if (area_ != nullptr) {
            gtk_widget_queue_draw(area_);
        }
    }

    void DropPicture() {
        if (picture_ != nullptr) {
            cairo_surface_destroy(picture_);
            picture_ = nullptr;
        }
    }

    void OnDestroy() {
        // The notification below may destroy the ScreenViewWindow and its reference to this View;
        // the local one keeps the members valid until the function returns.
        std::shared_ptr<View> keep = shared_from_this();
        CloseSession();
        // Cleared before the notification, so that IsOpen already answers false there and a nested
        // Close does not destroy the window again.
        window_ = nullptr;
        if (im_ != nullptr) {
            // The input method lets go of the widget before area_ is released below, so it never
            // refers to a widget that is gone.
            gtk_im_context_set_client_widget(im_, nullptr);
            g_object_unref(im_);
            im_ = nullptr;
        }
        if (area_ != nullptr) {
            g_object_unref(area_);
            area_ = nullptr;
        }
        DropPicture();
        // Moved out before the call because the callback may delete the ScreenViewWindow, whose
        // destructor assigns notify_closed. Called in place, the function would be replaced while
        // it runs.
        std::function<void()> notify = std::move(notify_closed);
        notify_closed = nullptr;
        if (notify) {
            notify();  // may destroy the ScreenViewWindow
        }
    }

    // Copies a waiting picture into the surface that is drawn.
    void TakeNewPicture() {
        if (!pictures_.Take(shown_)) {
            return;
        }
        const int width = static_cast<int>(shown_.width);
        const int height = static_cast<int>(shown_.height);
        drawn_sequence_ = shown_.sequence;
        // The surface is reused while the size stays the same; a receiver that turns from 1920 by
        // 1080 to 1080 by 1920 gets a new one. On failure cairo returns an error surface, not
        // null, so it is dropped and Draw falls back to the text.
        if (picture_ == nullptr || cairo_image_surface_get_width(picture_) != width ||
            cairo_image_surface_get_height(picture_) != height) {
            DropPicture();
            picture_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
            if (cairo_surface_status(picture_) != CAIRO_STATUS_SUCCESS) {
                DropPicture();
                return;
            }
        }
        // Cairo requires a flush before its pixels are written directly and mark_dirty afterwards;
        // otherwise it may draw from stale cached contents.
        cairo_surface_flush(picture_);
        // RGB24 is B, G, R, unused in memory on this little-endian target:
        // the decoder's BGRA rows as they are.
        unsigned char* target = cairo_image_surface_get_data(picture_);
        const int target_stride = cairo_image_surface_get_stride(picture_);
        const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
        // Copied row by row because cairo chooses the surface's stride, while the slot's rows are
        // packed without gaps.
        for (int row = 0; row < height; ++row) {
            std::memcpy(target + static_cast<std::size_t>(row) * target_stride,
                        &shown_.pixels[row * row_bytes], row_bytes);
        }
        cairo_surface_mark_dirty(picture_);
    }

    // Draw and the pointer handlers all take the dividing line from here, so what is painted and
    // what is hit agree. A height of 700 gives 648; a height of 40 gives 1, which keeps the
    // picture area above zero.
    float ToolbarTop(float height) const { return std::max(1.0f, height - kViewToolbarHeight); }

    void Draw(cairo_t* cr, int width, int height) {
        // Has to run on every draw, even when no picture is waiting, because Take ends the
        // outstanding redraw request. Without it Put would keep answering false and no further
        // redraw would be asked for.
        TakeNewPicture();
        DrawingTarget target(owner_, cr);
        const float area_width = static_cast<float>(width);
        const float area_height = ToolbarTop(static_cast<float>(height));

        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        if (picture_ != nullptr) {
            const int picture_width = cairo_image_surface_get_width(picture_);
            const int picture_height = cairo_image_surface_get_height(picture_);
            // Kept for the pointer handlers, so that clicks are mapped against the rect the user
            // last saw painted.
            picture_rect_ =
                FitPicture(area_width, area_height, static_cast<std::uint32_t>(picture_width),
                           static_cast<std::uint32_t>(picture_height));
            cairo_save(cr);
            cairo_rectangle(cr, picture_rect_.left, picture_rect_.top, picture_rect_.Width(),
                            picture_rect_.Height());
            cairo_clip(cr);
            cairo_translate(cr, picture_rect_.left, picture_rect_.top);
            cairo_scale(cr, picture_rect_.Width() / picture_width,
                        picture_rect_.Height() / picture_height);
            cairo_set_source_surface(cr, picture_, 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
            // Padding repeats the edge pixels, so the bilinear filter does not blend the border
            // with transparency. It also extends the picture without limit, which is why the clip
            // above confines it to the rect.
            cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
            cairo_paint(cr);
            cairo_restore(cr);
        } else {
            // An empty rect makes MapToPicture return nothing, so no pointer position can be
            // derived from a picture that is no longer shown.
            picture_rect_ = {};
            const std::string_view text =
                status_text_.empty() ? UiString(kConnectingEntry) : std::string_view(status_text_);
            const float text_height =
                MeasureTextHeight(owner_, text, TextFormat::kBody, area_width);
            const float top = std::max(0.0f, (area_height - text_height) / 2);
            DrawText(owner_, text, TextFormat::kBody,
                     Rect{0, top, area_width, std::min(area_height, top + text_height)},
                     kStatusColour, TextAlign::kCentre, TextWrap::kWrap);
        }

        cairo_save(cr);
        // Moves the origin to the toolbar's corner, because ViewToolbarButtonRect gives its rects
        // relative to it.
        cairo_translate(cr, 0, area_height);
        FillRounded(owner_, Rect{0, 0, area_width, kViewToolbarHeight}, 0, palette::kBackground);
        for (int i = 0; i < static_cast<int>(kViewToolbarButtons.size()); ++i) {
            const Rect button = ViewToolbarButtonRect(i);
            FillRounded(owner_, button, kButtonRadius,
                        i == hot_button_ ? palette::kButtonHot : palette::kButtonFill);
            StrokeRounded(owner_, button, kButtonRadius, palette::kButtonBorder, 1);
            DrawText(owner_, UiString(kViewToolbarButtons[i].label_entry), TextFormat::kBody,
                     button, palette::kTextPrimary, TextAlign::kCentre);
        }
        DrawText(owner_, UiString(kHintEntry), TextFormat::kCaption,
                 Rect{kHintLeft, 0, area_width - kHintRightMargin, kViewToolbarHeight},
                 palette::kTextSecondary);
        cairo_restore(cr);
    }

    // --- input --------------------------------------------------------------

    template <typename Handler>
    void Listen(GObject* instance, const char* signal, Handler handler) {
        // G_CALLBACK discards the handler's type, so the compiler does not check it against the
        // signal. Parameters and return type must match the signal's C signature, with View* as
        // the last parameter.
        g_signal_connect(instance, signal, G_CALLBACK(handler), this);
    }

    // Where the pointer is now: the drag's start point plus its offset.
    static std::pair<double, double> DragPoint(GtkGestureDrag* gesture, double dx, double dy) {
        double x = 0;
        double y = 0;
        gtk_gesture_drag_get_start_point(gesture, &x, &y);
        return {x + dx, y + dy};
    }

    void ConnectInput() {
        GtkGesture* left = gtk_gesture_drag_new();
        gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(left), GDK_BUTTON_PRIMARY);
        Listen(
            G_OBJECT(left), "drag-begin",
            +[](GtkGestureDrag*, double x, double y, View* self) { self->OnLeftDown(x, y); });
        Listen(
            G_OBJECT(left), "drag-update",
            +[](GtkGestureDrag* gesture, double dx, double dy, View* self) {
                const auto [x, y] = DragPoint(gesture, dx, dy);
                self->OnDragMove(x, y);
            });
        Listen(
            G_OBJECT(left), "drag-end",
            +[](GtkGestureDrag* gesture, double dx, double dy, View* self) {
                const auto [x, y] = DragPoint(gesture, dx, dy);
                self->OnLeftUp(x, y);
            });
        gtk_widget_add_controller(area_, GTK_EVENT_CONTROLLER(left));

        // A drag gesture rather than a click one: a click is cancelled when
        // the pointer moves, and the release must still send Back.
        GtkGesture* right = gtk_gesture_drag_new();
        gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(right), GDK_BUTTON_SECONDARY);
        // Only the end of the gesture is connected, so Back goes out on release, wherever the
        // pointer is by then.
        Listen(
            G_OBJECT(right), "drag-end", +[](GtkGestureDrag*, double, double, View* self) {
                self->SendViewKey(protocol::kViewKeyBack);
            });
        gtk_widget_add_controller(area_, GTK_EVENT_CONTROLLER(right));

        GtkEventController* motion = gtk_event_controller_motion_new();
        Listen(
            G_OBJECT(motion), "motion",
            +[](GtkEventControllerMotion*, double x, double y, View* self) {
                self->OnHover(x, y);
            });
        Listen(
            G_OBJECT(motion), "leave",
            +[](GtkEventControllerMotion*, View* self) { self->SetHotButton(-1); });
        gtk_widget_add_controller(area_, motion);

        GtkEventController* scroll =
            gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_VERTICAL);
        Listen(
            G_OBJECT(scroll), "scroll",
            +[](GtkEventControllerScroll* controller, double, double dy, View* self) {
                const bool surface =
                    gtk_event_controller_scroll_get_unit(controller) == GDK_SCROLL_UNIT_SURFACE;
                self->OnWheel(WheelDeltaFromScroll(dy, surface));
                // Marks the scroll as handled, so it does not travel on to other widgets.
                return TRUE;
            });
        gtk_widget_add_controller(area_, scroll);

        // Keys reach the input method first; what it does not take comes to
        // key-pressed, and what it composes arrives as committed text.
        im_ = gtk_im_multicontext_new();
        gtk_im_context_set_client_widget(im_, area_);
        // Draw does not paint unfinished input, so the input method is told to show it by itself;
        // only committed text arrives here.
        gtk_im_context_set_use_preedit(im_, FALSE);
        Listen(
            G_OBJECT(im_), "commit",
            +[](GtkIMContext*, const char* text, View* self) { self->OnText(text); });
        GtkEventController* keys = gtk_event_controller_key_new();
        gtk_event_controller_key_set_im_context(GTK_EVENT_CONTROLLER_KEY(keys), im_);
        Listen(
            G_OBJECT(keys), "key-pressed",
            +[](GtkEventControllerKey*, guint keyval, guint, GdkModifierType, View* self) {
                return self->OnKey(keyval) ? TRUE : FALSE;
            });
        gtk_widget_add_controller(area_, keys);
        GtkEventController* focus = gtk_event_controller_focus_new();
        Listen(
            G_OBJECT(focus), "enter", +[](GtkEventControllerFocus*, View* self) {
                // OnDestroy releases im_ while these handlers may still be connected, and losing
                // focus can be part of the teardown.
                if (self->im_ != nullptr) {
                    gtk_im_context_focus_in(self->im_);
                }
            });
        Listen(
            G_OBJECT(focus), "leave", +[](GtkEventControllerFocus*, View* self) {
                if (self->im_ != nullptr) {
                    gtk_im_context_focus_out(self->im_);
                }
            });
        gtk_widget_add_controller(area_, focus);
    }

    void OnLeftDown(double x, double y) {
        if (area_ != nullptr) {
            gtk_widget_grab_focus(area_);
        }
        const double toolbar_top = ToolbarTop(static_cast<float>(AreaHeight()));
        // The toolbar is tested first and returns without setting dragging_, so the moves and the
        // release of such a press send nothing. A button acts on the press itself.
        if (y >= toolbar_top) {
            const int button =
                ViewToolbarButtonAt(static_cast<float>(x), static_cast<float>(y - toolbar_top));
            if (button >= 0) {
                SendViewKey(kViewToolbarButtons[static_cast<std::size_t>(button)].key);
            }
            return;
        }
        if (picture_ == nullptr) {
            return;
        }
        if (const auto point = MapToPicture(picture_rect_, x, y, MapMode::kStrict)) {
            // Marks that a press was accepted on the picture. OnDragMove and OnLeftUp depend on
            // it, so presses on the black border or the toolbar start nothing.
            dragging_ = true;
            SendViewPointer(protocol::PointerAction::kPress, *point);
        }
    }

    void OnDragMove(double x, double y) {
        if (!dragging_ || picture_ == nullptr) {
            return;
        }
        // Clamped, so a drag that leaves the picture follows its nearest edge instead of stopping.
        if (const auto point = MapToPicture(picture_rect_, x, y, MapMode::kClamp)) {
            SendViewPointer(protocol::PointerAction::kMove, *point);
        }
    }

    void OnLeftUp(double x, double y) {
        if (!dragging_) {
            return;
        }
        dragging_ = false;
        // Stays at (0, 0) when the picture vanished during the drag. The release is still
        // attempted, so that the receiver is not left with a pressed pointer.
        PicturePoint point;
        if (picture_ != nullptr) {
            point = MapToPicture(picture_rect_, x, y, MapMode::kClamp).value_or(PicturePoint{});
        }
        SendViewPointer(protocol::PointerAction::kRelease, point);
    }

    void OnHover(double x, double y) {
        // Buttons do not light up while a drag on the picture passes over them.
        if (dragging_) {
            return;
        }
        const double toolbar_top = ToolbarTop(static_cast<float>(AreaHeight()));
        SetHotButton(y < toolbar_top ? -1
                                     : ViewToolbarButtonAt(static_cast<float>(x),
                                                           static_cast<float>(y - toolbar_top)));
    }

    void SetHotButton(int button) {
        if (button != hot_button_) {
            hot_button_ = button;
            Redraw();
        }
    }

    void OnWheel(std::int32_t delta) {
        // One notch is one key press: a delta of -240 sends Down twice. Touchpad deltas of -30
        // send nothing until the fourth completes a notch.
        int notches = wheel_.Add(delta);
        for (; notches > 0; --notches) {
            SendViewKey(protocol::kViewKeyUp);
        }
        for (; notches < 0; ++notches) {
            SendViewKey(protocol::kViewKeyDown);
        }
    }

    bool OnKey(std::uint32_t keyval) {
        const std::optional<protocol::ViewKey> key = ViewKeyForKeyval(keyval);
        if (!key) {
            // False leaves the key to GTK's further handling; true consumes it.
            return false;
        }
        SendViewKey(*key);
        return true;
    }

    void OnText(const char* text) {
        if (text == nullptr) {
            return;
        }
        for (const std::string& character : ViewTextMessages(text)) {
            // Looked up again for each character, because the session may end in the middle of a
            // longer text.
            if (ScreenViewSession* session = StartedSession()) {
                try {
                    session->SendText(character);
                } catch (const std::exception&) {
                    // The session's end is shown when it is reported.
                }
            }
        }
    }

    int AreaHeight() const { return area_ != nullptr ? gtk_widget_get_height(area_) : 0; }

    // The session once connected, while it runs; only this thread removes it.
    ScreenViewSession* StartedSession() {
        // The lock covers the connect worker storing the session. Callers use the pointer after it
        // is released, which holds because CloseSession takes the session away on this same
        // thread; they must not keep it beyond the current handler.
        std::lock_guard lock(session_mutex_);
        return session_ && session_->IsStarted() ? session_.get() : nullptr;
    }

    void SendViewKey(protocol::ViewKey key) {
        if (ScreenViewSession* session = StartedSession()) {
            try {
                // Both halves are sent at once, so the receiver never sees a held key. Holding a
                // key down repeats key-pressed, and each repeat sends another pair.
                session->SendKey(key, protocol::KeyAction::kPress);
                session->SendKey(key, protocol::KeyAction::kRelease);
            } catch (const std::exception&) {
                // The session's end is shown when it is reported.
            }
        }
    }

    void SendViewPointer(protocol::PointerAction action, PicturePoint point) {
        if (ScreenViewSession* session = StartedSession()) {
            try {
                session->SendPointer(action, point.x, point.y);
            } catch (const std::exception&) {
                // The session's end is shown when it is reported.
            }
        }
    }

    App& owner_;
    SenderController* const controller_;
    const std::string host_;
    const std::string title_;
    std::shared_ptr<AvPictureDecoder> decoder_;
    // Goes from false to true once, in CloseSession, and is never reset. Atomic because the
    // session's threads read it without the mutex.
    std::atomic<bool> closing_{false};

    std::mutex session_mutex_;  // guards session_, set by the connect worker
    std::unique_ptr<ScreenViewSession> session_;

    // The decoded pictures, handed from the decoder to the window thread.
    PictureSlot pictures_;

    // Window thread only.
    GtkWidget* window_ = nullptr;
    GtkWidget* area_ = nullptr;
    GtkIMContext* im_ = nullptr;
    SlotPicture shown_;  // the picture last taken, copied into picture_
    std::uint64_t drawn_sequence_ = 0;
    cairo_surface_t* picture_ = nullptr;
    std::string status_text_;  // empty: connecting
    Rect picture_rect_;
    bool dragging_ = false;
    WheelAccumulator wheel_;
    int hot_button_ = -1;
};

ScreenViewWindow::ScreenViewWindow(GtkApplication* application, App& owner, std::string host,
                                   std::string title_name) {
    if (title_name.empty()) {
        // Has to come before host is moved into the View below.
        title_name = ScreenViewTitleName(owner, host);
    }
    view_ = std::make_shared<View>(owner, std::move(host), std::move(title_name));
    view_->Build(application);
    // Captures plain this, which is valid because the destructor empties notify_closed before the
    // object goes away.
    view_->notify_closed = [this] {
        // Called through a copy, since the callback may delete this ScreenViewWindow and on_closed
        // with it.
        std::function<void()> callback = on_closed;
        if (callback) {
            callback();
        }
    };
    // Comes last, so the widgets and the close notification are in place before a result can be
    // posted.
    view_->StartConnect();
}

ScreenViewWindow::~ScreenViewWindow() {
    // Cleared first, so that destroying the window from here does not call on_closed on an object
    // being destroyed.
    view_->notify_closed = nullptr;
    view_->Close();
}

void ScreenViewWindow::Present() {
    if (GtkWidget* window = view_->window()) {
        gtk_window_present(GTK_WINDOW(window));
    }
}

bool ScreenViewWindow::IsOpen() const {
    // Tells about the window, not the connection: after a disconnect the window stays open with
    // the status text.
    return view_->window() != nullptr;
}

void ScreenViewWindow::Close() {
    view_->Close();
}

const std::string& ScreenViewWindow::host() const {
    return view_->host();
}

GtkWidget* ScreenViewWindow::widget() const {
    return view_->window();
}

ScreenViewWindow::PictureStats ScreenViewWindow::picture_stats() const {
    return view_->picture_stats();
}

void ScreenViewWindow::JoinBackgroundThreads() {
    // Waits for every connect and stop still running, so it can block for as long as the network
    // does. It belongs before the controller is destroyed, because a connect worker still uses it.
    BackgroundThreads::Instance().JoinAll();
}

}  // namespace nimbrel
