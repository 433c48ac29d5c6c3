// The Control Receiver window: the receiver's own screen, operated from the PC.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;

namespace nimbrel {

struct App;

// The name shown in the window title for `host`: the host itself when it is
// the typed address, else the name of the listed receiver with that host
// (CurrentStatus), else the host. Window thread only.
std::string ScreenViewTitleName(const App& owner, std::string_view host);

// A second top-level window showing the receiver's screen scaled to fit, with
// a toolbar (Back, Home, Menu, volume down, volume up). Mouse, wheel, keys and
// typed text (through the input method) go to the receiver.
//
// The constructor creates the window (not yet shown) and starts connecting to
// `host` on a thread of its own through owner.controller; `title_name` empty
// means ScreenViewTitleName(owner, host). Window thread only; `owner` must
// outlive this object.
//
// Nothing here waits for the network: closing hands the session (or the
// connect still in progress) to a background thread that stops and destroys
// it. Those threads call into owner.controller, so the program must call
// JoinBackgroundThreads() before it destroys the controller.
class ScreenViewWindow {
  public:
    ScreenViewWindow(GtkApplication* application, App& owner, std::string host,
                     std::string title_name = {});
    // Closes the window if it is still open (on_closed is not called then).
    ~ScreenViewWindow();
    ScreenViewWindow(const ScreenViewWindow&) = delete;
    ScreenViewWindow& operator=(const ScreenViewWindow&) = delete;

    // Shows the window or brings it to the front.
    void Present();
    // True until the window is closed (by the user or by Close).
    bool IsOpen() const;
    // Closes the window and ends the session; idempotent.
    void Close();
    const std::string& host() const;

    // Runs once on the window thread after the window has closed, whoever
    // closed it. It may destroy this object.
    std::function<void()> on_closed;

    // Waits for every connect and closing thread of all windows, past and
    // present. Call once at program exit, after closing the open window and
    // before the controller is destroyed; waits at most for one connect's
    // time-out.
    static void JoinBackgroundThreads();

    // For tests: the GTK window, null once closed.
    GtkWidget* widget() const;

    // For tests: pictures decoded, redraws asked of the window thread, and
    // the number of the picture drawn last (pictures are numbered from 1 as
    // they are decoded; 0: none yet). Window thread only.
    struct PictureStats {
        std::uint64_t decoded = 0;
        std::uint64_t redraws_requested = 0;
        std::uint64_t drawn = 0;
    };
    PictureStats picture_stats() const;

  private:
    class View;
    std::shared_ptr<View> view_;
};

}  // namespace nimbrel
