// The main window's pointer and keyboard handling.
#include <gtk/gtk.h>

#include <cstddef>
#include <exception>

#include "ui/app_ops.h"
#include "ui/frame.h"
#include "ui/main_window.h"
#include "ui/widgets.h"

namespace nimbrel {
namespace {

// Position of the first target with `id` in drawing order; -1 when absent.
std::ptrdiff_t TargetIndex(const App& app, std::uint32_t id) {
    for (std::size_t index = 0; index < app.click_targets.size(); ++index) {
        if (app.click_targets[index].id == id) {
            return static_cast<std::ptrdiff_t>(index);
        }
    }
    return -1;
}

bool IsTab(unsigned key) {
    return key == GDK_KEY_Tab || key == GDK_KEY_ISO_Left_Tab || key == GDK_KEY_KP_Tab;
}

bool IsEnter(unsigned key) {
    return key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter;
}

bool IsSpace(unsigned key) {
    return key == GDK_KEY_space || key == GDK_KEY_KP_Space;
}

}  // namespace

void MainWindow::ConnectInput() {
    GtkEventController* motion = gtk_event_controller_motion_new();
    g_signal_connect(motion, "motion",
                     G_CALLBACK(+[](GtkEventController*, double x, double y, gpointer self) {
                         static_cast<MainWindow*>(self)->OnPointerMotion(x, y);
                     }),
                     this);
    g_signal_connect(motion, "leave", G_CALLBACK(+[](GtkEventController*, gpointer self) {
                         static_cast<MainWindow*>(self)->OnPointerLeave();
                     }),
                     this);
    gtk_widget_add_controller(area_, motion);

    // A drag gesture reports the press and the release wherever the pointer
    // went in between, so a press outside a target and a release over one
    // still counts, as with any button.
    GtkGesture* press = gtk_gesture_drag_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), GDK_BUTTON_PRIMARY);
    g_signal_connect(press, "drag-begin",
                     G_CALLBACK(+[](GtkGestureDrag*, double, double, gpointer self) {
                         static_cast<MainWindow*>(self)->OnPress();
                     }),
                     this);
    g_signal_connect(
        press, "drag-end",
        G_CALLBACK(+[](GtkGestureDrag* gesture, double offset_x, double offset_y, gpointer self) {
            // The gesture also ends when it is cancelled (a grab, a dialog):
            // only a real button release clicks.
            GdkEventSequence* sequence =
                gtk_gesture_single_get_current_sequence(GTK_GESTURE_SINGLE(gesture));
            GdkEvent* last = gtk_gesture_get_last_event(GTK_GESTURE(gesture), sequence);
            if (last == nullptr || gdk_event_get_event_type(last) != GDK_BUTTON_RELEASE) {
                return;
            }
            double start_x = 0;
            double start_y = 0;
            gtk_gesture_drag_get_start_point(gesture, &start_x, &start_y);
            static_cast<MainWindow*>(self)->OnRelease(start_x + offset_x, start_y + offset_y);
        }),
        this);
    gtk_widget_add_controller(area_, GTK_EVENT_CONTROLLER(press));

    // Keys are seen before the focused widget gets them, so that Tab can move
    // between the drawn targets and the address box.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed",
                     G_CALLBACK(+[](GtkEventControllerKey*, guint key, guint, GdkModifierType state,
                                    gpointer self) -> gboolean {
                         return static_cast<MainWindow*>(self)->OnKey(key, state);
                     }),
                     this);
    gtk_widget_add_controller(GTK_WIDGET(window_), keys);

    g_signal_connect(entry_, "activate", G_CALLBACK(+[](GtkEntry*, gpointer self) {
                         auto* window = static_cast<MainWindow*>(self);
                         window->RunAction([window] { PrimaryAction(window->app_); });
                     }),
                     this);
    // The page highlights the selected receiver only while the box is empty.
    g_signal_connect(entry_, "changed", G_CALLBACK(+[](GtkEditable*, gpointer self) {
                         static_cast<MainWindow*>(self)->Invalidate();
                     }),
                     this);
    g_signal_connect(window_, "notify::focus-widget",
                     G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                         static_cast<MainWindow*>(self)->OnFocusWidgetChanged();
                     }),
                     this);
}

void MainWindow::OnPointerMotion(double x, double y) {
    const std::uint32_t id = HitTest(app_, static_cast<float>(x), static_cast<float>(y));
    if (id != app_.hot_id) {
        app_.hot_id = id;
        Invalidate();
    }
    // The hand over every target, the arrow elsewhere.
    const bool over_target = id != 0;
    if (over_target != pointer_cursor_) {
        pointer_cursor_ = over_target;
        gtk_widget_set_cursor_from_name(area_, over_target ? "pointer" : nullptr);
    }
}

void MainWindow::OnPointerLeave() {
    if (app_.hot_id != 0) {
        app_.hot_id = 0;
        Invalidate();
    }
}

void MainWindow::OnPress() {
    // The address box loses the keyboard focus, and the focus ring, drawn
    // only for keyboard use, goes away.
    gtk_widget_grab_focus(area_);
    if (app_.focus_id != 0) {
        app_.focus_id = 0;
        Invalidate();
    }
}

void MainWindow::OnRelease(double x, double y) {
    // The last registered target wins, as in hit testing.
    for (auto target = app_.click_targets.rbegin(); target != app_.click_targets.rend(); ++target) {
        if (target->rect.Contains(static_cast<float>(x), static_cast<float>(y))) {
            // A copy: the action may lead to a new frame's targets.
            const std::function<void()> action = target->action;
            RunAction(action);
            return;
        }
    }
}

bool MainWindow::OnKey(unsigned key, unsigned modifiers) {
    if (app_.closing) {
        return false;
    }
    const auto state = static_cast<GdkModifierType>(modifiers);
    if ((state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK)) != 0) {
        return false;
    }
    if (IsTab(key)) {
        MoveKeyboardFocus(key == GDK_KEY_ISO_Left_Tab || (state & GDK_SHIFT_MASK) != 0);
        return true;
    }
    // Typing, Space and Enter in the address box are the box's own (Enter
    // reaches PrimaryAction through its "activate").
    if (AddressBoxFocused() || (!IsEnter(key) && !IsSpace(key))) {
        return false;
    }
    bool handled = false;
    RunAction([this, key, &handled] {
        if (ActivateFocused(app_)) {
            handled = true;
        } else if (IsEnter(key) && app_.page == Page::kHome) {
            PrimaryAction(app_);
            handled = true;
        }
    });
    return handled;
}

// Tab order: the frame's targets in drawing order, then the address box when
// the page shows it, then round again.
void MainWindow::MoveKeyboardFocus(bool backwards) {
    const bool box_usable = app_.address_box_visible && gtk_widget_get_visible(entry_) &&
                            gtk_widget_get_sensitive(entry_);
    if (AddressBoxFocused()) {
        gtk_widget_grab_focus(area_);
        app_.focus_id = 0;
        app_.focus_id = NextFocusId(app_, backwards);
        Invalidate();
        return;
    }
    const std::uint32_t next = NextFocusId(app_, backwards);
    const std::ptrdiff_t from = TargetIndex(app_, app_.focus_id);
    const std::ptrdiff_t to = TargetIndex(app_, next);
    const bool wrapped = next == 0 || (from >= 0 && (backwards ? to >= from : to <= from));
    const bool entering_list = from < 0 && backwards;
    if (box_usable && (wrapped || entering_list)) {
        app_.focus_id = 0;
        gtk_widget_grab_focus(entry_);
    } else {
        app_.focus_id = next;
        gtk_widget_grab_focus(area_);
    }
    Invalidate();
}

void MainWindow::OnFocusWidgetChanged() {
    // Focus moving into the box ends the ring on the drawn targets; the page
    // draws the box's focus line either way.
    const bool focused = AddressBoxFocused();
    if (focused) {
        app_.focus_id = 0;
    } else if (address_box_had_focus_) {
        // As in a plain edit field, the selection shows only while it has the focus.
        const int position = gtk_editable_get_position(GTK_EDITABLE(entry_));
        gtk_editable_select_region(GTK_EDITABLE(entry_), position, position);
    }
    address_box_had_focus_ = focused;
    Invalidate();
}

void MainWindow::RunAction(const std::function<void()>& action) {
    if (!action) {
        return;
    }
    try {
        action();
    } catch (const std::exception& error) {
        SetNotice(app_, error.what(), palette::kErrorText);
    }
    Invalidate();
}

}  // namespace nimbrel
