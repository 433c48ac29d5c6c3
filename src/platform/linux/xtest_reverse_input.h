// Replays reverse input on the X server with the XTEST extension.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "media/reverse_input_injector.h"
#include "media/reverse_input_translator.h"

struct _XDisplay;

namespace nimbrel {

// Pointer events become absolute moves onto the cast monitor's rectangle (in root-window
// pixels: x = 0 is its left column, x = 65535 its right one) and left or right button
// presses; a wheel notch is one click of button 4 (away from the user) or 5; key events
// carry Windows virtual-key codes, mapped to keysyms and then to the keycodes of the
// current keyboard layout (keys the layout lacks are skipped).
class XTestReverseInput final : public ReverseInputInjector {
  public:
    // Opens its own connection to `display_name` (empty: $DISPLAY), with the retries of
    // ConnectToX. An Xlib connection of its own rather than the capture's XCB one: the
    // link's thread and Stop use it under mutex_, while the capture thread owns its
    // connection alone. Sizes below 2 count as 1.
    // Throws std::runtime_error "XOpenDisplay failed" or "XTEST extension is missing".
    XTestReverseInput(int32_t left, int32_t top, uint32_t width, uint32_t height,
                      const std::string& display_name = {});
    ~XTestReverseInput() override;  // ReleaseAll, then closes the connection

    XTestReverseInput(const XTestReverseInput&) = delete;
    XTestReverseInput& operator=(const XTestReverseInput&) = delete;

    void Inject(const protocol::ReverseInputEvent& event) override;
    void ReleaseAll() override;

  private:
    struct DisplayCloser {
        void operator()(_XDisplay* display) const;
    };

    void Perform(const std::vector<InputAction>& actions) REQUIRES(mutex_);

    Mutex mutex_;  // serialises Inject and ReleaseAll; the X calls are made under it
    ReverseInputTranslator translator_ GUARDED_BY(mutex_);
    std::unique_ptr<_XDisplay, DisplayCloser> display_;
};

}  // namespace nimbrel
