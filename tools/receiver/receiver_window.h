// The receiver's GTK window: the idle screen, the live cast or a received
// photo, whichever the CastDisplay says; the person's clicks, drags, wheel
// turns and keys on a cast go back to its sender when the cast allows it.
//
// Window thread only (the thread that called gtk_init). Changes reach the
// window through the display's observer as one idle callback at a time.
#pragma once

#include <memory>

#include "cast_display.h"
#include "screen_info.h"

namespace nimbrel::receiver {

class ReceiverWindow {
  public:
    // Creates and shows the window; `display` must outlive this object.
    ReceiverWindow(CastDisplay& display, ScreenInfo info, bool fullscreen);
    ~ReceiverWindow();  // closes the window if still open
    ReceiverWindow(const ReceiverWindow&) = delete;
    ReceiverWindow& operator=(const ReceiverWindow&) = delete;

    // Runs the main loop until the window is closed or Quit is called.
    void Run();
    // Ends Run; from any thread.
    void Quit();

  private:
    class View;
    std::shared_ptr<View> view_;
};

}  // namespace nimbrel::receiver
