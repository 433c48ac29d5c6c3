// Replays reverse input on Windows with SendInput.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media/reverse_input_injector.h"
#include "media/reverse_input_translator.h"

namespace nimbrel {

// Where WinReverseInput's input goes: the system, or a recorder in tests.
class InputOutlet {
  public:
    virtual ~InputOutlet() = default;
    // The virtual desktop's rectangle in desktop pixels.
    virtual RECT VirtualScreen() = 0;
    // One input record; whether it was taken is not looked at.
    virtual void Send(const INPUT& input) = 0;
};

// SendInput and GetSystemMetrics.
class SystemInputOutlet final : public InputOutlet {
  public:
    RECT VirtualScreen() override;
    void Send(const INPUT& input) override;
};

// Pointer events become absolute moves over the whole virtual desktop onto the cast
// monitor's rectangle (x = 0 is its left column, x = 65535 its right one, wherever the
// monitor lies) and left or right button presses; a wheel notch is 120 wheel units; key
// events carry virtual-key codes, sent with their scan codes and, for the keys that have
// one, the extended flag.
class WinReverseInput final : public ReverseInputInjector {
  public:
    // Sizes below 2 count as 1.
    WinReverseInput(int32_t left, int32_t top, uint32_t width, uint32_t height,
                    std::unique_ptr<InputOutlet> outlet = std::make_unique<SystemInputOutlet>());
    ~WinReverseInput() override;  // ReleaseAll

    WinReverseInput(const WinReverseInput&) = delete;
    WinReverseInput& operator=(const WinReverseInput&) = delete;

    void Inject(const protocol::ReverseInputEvent& event) override;
    void ReleaseAll() override;

  private:
    // Runs with mutex_ held.
    void Perform(const std::vector<InputAction>& actions);

    const std::unique_ptr<InputOutlet> outlet_;
    std::mutex mutex_;  // serialises Inject and ReleaseAll; input is sent under it
    ReverseInputTranslator translator_;
};

}  // namespace nimbrel
