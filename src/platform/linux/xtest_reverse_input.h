// Replays reverse input on the X server with the XTEST extension.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "base/mutex.h"
#include "media/reverse_input_injector.h"

struct _XDisplay;

namespace nimbrel {

// Pointer events become absolute moves onto the cast monitor's rectangle (in root-window
// pixels: x = 0 is its left column, x = 65535 its right one) and left or right button
// presses; a wheel notch is one click of button 4 (away from the user) or 5; key events
// carry Windows virtual-key codes, mapped to keysyms and then to the keycodes of the
// current keyboard layout (keys the layout lacks are skipped). Remembers the held button
// and keys so that ReleaseAll can let go of them.
class XTestReverseInput final : public ReverseInputInjector {
  public:
    // Opens its own connection to `displayName` (empty: $DISPLAY), with the retries of
    // ConnectToX. An Xlib connection of its own rather than the capture's XCB one: the
    // link's thread and Stop use it under mutex_, while the capture thread owns its
    // connection alone. Sizes below 2 count as 1.
    // Throws std::runtime_error "XOpenDisplay failed" or "XTEST extension is missing".
    XTestReverseInput(int32_t left, int32_t top, uint32_t width, uint32_t height,
                      const std::string& displayName = {});
    ~XTestReverseInput() override;  // ReleaseAll, then closes the connection

    XTestReverseInput(const XTestReverseInput&) = delete;
    XTestReverseInput& operator=(const XTestReverseInput&) = delete;

    void Inject(const protocol::ReverseInputEvent& event) override;
    void ReleaseAll() override;

  private:
    enum class Press : uint8_t { Down = 0, Up = 1 };

    struct DisplayCloser {
        void operator()(_XDisplay* display) const;
    };

    // All run with mutex_ held.
    void MoveTo(uint16_t x, uint16_t y);
    void Button(unsigned button, Press press);
    void Key(uint16_t virtualKey, Press press);
    void Flush();

    const int32_t left_;
    const int32_t top_;
    const uint32_t width_;
    const uint32_t height_;
    Mutex mutex_;  // serialises Inject and ReleaseAll; the X calls are made under it
    std::unique_ptr<_XDisplay, DisplayCloser> display_;
    unsigned heldButton_ = 0;         // X button number to release, 0 = none
    std::set<uint16_t> pressedKeys_;  // virtual-key codes sent down and not yet up
};

}  // namespace nimbrel
