// Replays reverse input through the desktop portal's RemoteDesktop session.
#pragma once

#include <memory>
#include <vector>

#include "base/mutex.h"
#include "media/reverse_input_injector.h"
#include "media/reverse_input_translator.h"

namespace nimbrel {

class PortalSession;

// Pointer events become absolute moves on the cast stream (x = 0 is its left column,
// x = 65535 its right one, in the stream's logical pixels) and left or right button
// presses (evdev codes); a wheel notch is one discrete step of the vertical axis
// (positive steps go down, away from the user is up); key events carry Windows
// virtual-key codes, sent as keysyms. Moves before the stream's size is known are
// dropped.
class PortalReverseInput final : public ReverseInputInjector {
  public:
    explicit PortalReverseInput(std::shared_ptr<PortalSession> portal);
    ~PortalReverseInput() override;  // ReleaseAll

    PortalReverseInput(const PortalReverseInput&) = delete;
    PortalReverseInput& operator=(const PortalReverseInput&) = delete;

    void Inject(const protocol::ReverseInputEvent& event) override;
    void ReleaseAll() override;

  private:
    void Perform(const std::vector<InputAction>& actions) REQUIRES(mutex_);

    const std::shared_ptr<PortalSession> portal_;
    Mutex mutex_;  // serialises Inject and ReleaseAll
    ReverseInputTranslator translator_ GUARDED_BY(mutex_);
};

}  // namespace nimbrel
