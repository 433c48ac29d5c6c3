// The desktop program's main window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ui/app.h"
#include "ui/main_loop_post.h"
#include "ui/window_shell.h"

typedef struct _cairo cairo_t;
typedef struct _GtkApplication GtkApplication;
typedef struct _GtkCssProvider GtkCssProvider;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace nimbrel {

class ScreenViewWindow;

// One per process: a drawing area showing the App's pages, with the address
// box (a GtkEntry, the only native control) laid over it wherever the page
// asks for it. Owns the App and, through it, the controller and the worker.
// Window thread only, except Post.
class MainWindow final : public WindowShell {
  public:
    // Loads the history and the preferences, resolves the language, sets up
    // the graphics, creates the backend, the controller and the window, lists
    // the displays and starts the first discovery pass. Null when the
    // graphics cannot be set up; throws when the backend cannot be created.
    static std::unique_ptr<MainWindow> Create(GtkApplication* application);
    // Shuts down (as on close) if that has not happened, and destroys the window.
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Shows the window or brings it to the front.
    void Present();
    // Closes the window as the user would.
    void Close();

    // WindowShell.
    void Invalidate() override;
    std::string AddressText() const override;
    void SetAddressText(std::string_view text) override;
    bool AddressBoxFocused() const override;
    void ApplyAddressBoxLanguage() override;
    void PickFile(protocol::ContentKind kind,
                  std::function<void(std::string path)> on_chosen) override;
    void AskYesNo(std::string question, std::function<void()> on_yes) override;
    void OpenScreenView(std::string host) override;
    void RevealFile(const std::filesystem::path& file) override;
    void Post(std::function<void()> task) override;

  private:
    explicit MainWindow(GtkApplication* application);

    void BuildWidgets();
    // Frame drawing and the address box placement that follows it.
    void Draw(cairo_t* cr, int width, int height);
    bool AddressBoxEnabled() const;
    bool AddressBoxOutOfDate() const;
    void PlaceAddressBox();
    // Closing, in order: the Control Receiver window, the worker, the
    // controller. Idempotent.
    void Shutdown();
    void OnWidgetsDestroyed();

    // Input (main_window_input.cpp).
    void ConnectInput();
    void OnPointerMotion(double x, double y);
    void OnPointerLeave();
    void OnPress();
    void OnRelease(double x, double y);
    bool OnKey(unsigned key, unsigned modifiers);
    void MoveKeyboardFocus(bool backwards);
    void OnFocusWidgetChanged();
    // Runs an action of the App, turning an escaping error into a notice.
    void RunAction(const std::function<void()>& action);

    // GTK callbacks.
    static void DrawCallback(GtkWidget* area, cairo_t* cr, int width, int height, void* self);
    static int ChildPositionCallback(GtkWidget* overlay, GtkWidget* child, void* allocation,
                                     void* self);
    static int CloseRequestCallback(GtkWindow* window, void* self);
    static void DestroyCallback(GtkWidget* widget, void* self);

    App app_;
    AliveFlag alive_ = std::make_shared<bool>(true);
    GtkApplication* application_ = nullptr;  // not owned
    // Owned by GTK; null once the window is destroyed.
    GtkWindow* window_ = nullptr;
    GtkWidget* overlay_ = nullptr;
    GtkWidget* area_ = nullptr;
    GtkWidget* entry_ = nullptr;
    GtkCssProvider* entry_style_ = nullptr;  // owned
    bool placement_posted_ = false;
    bool pointer_cursor_ = false;
    bool address_box_had_focus_ = false;
    bool shut_down_ = false;
    std::unique_ptr<ScreenViewWindow> screen_view_;
};

}  // namespace nimbrel
