// Replays reverse input through the desktop portal's RemoteDesktop session.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "base/mutex.h"
#include "media/reverse_input_injector.h"

namespace nimbrel {

class PortalSession;

// Pointer events become absolute moves on the cast stream (x = 0 is its left column,
// x = 65535 its right one, in the stream's logical pixels) and left or right button
// presses (evdev codes); a wheel notch is one discrete step of the vertical axis
// (positive steps go down, away from the user is up); key events carry Windows
// virtual-key codes, sent as keysyms. Remembers the held button and keys so that
// ReleaseAll can let go of them. Moves before the stream's size is known are dropped.
class PortalReverseInput final : public ReverseInputInjector {
  public:
    explicit PortalReverseInput(std::shared_ptr<PortalSession> portal);
    ~PortalReverseInput() override;  // ReleaseAll

    PortalReverseInput(const PortalReverseInput&) = delete;
    PortalReverseInput& operator=(const PortalReverseInput&) = delete;

    void Inject(const protocol::ReverseInputEvent& event) override;
    void ReleaseAll() override;

  private:
    // Both run with mutex_ held.
    void MoveTo(std::uint16_t x, std::uint16_t y);
    void Key(std::uint16_t virtualKey, bool pressed);

    const std::shared_ptr<PortalSession> portal_;
    Mutex mutex_;                          // serialises Inject and ReleaseAll
    std::int32_t heldButton_ = 0;          // evdev code to release, 0 = none
    std::set<std::uint16_t> pressedKeys_;  // virtual-key codes sent down and not yet up
};

}  // namespace nimbrel
