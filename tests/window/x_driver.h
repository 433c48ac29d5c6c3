// Drives windows on the test's X display the way a person would: xdotool for
// the pointer and the keyboard, the X server's own picture for what is on screen.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::window_testing {

struct Pixel {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Pixel&) const = default;
};

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // rows of width × 3 bytes

    bool empty() const { return width == 0; }
    Pixel At(int x, int y) const;
};

// Runs a shell command and returns its standard output.
std::string CommandOutput(const std::string& command);

// Waits 50 ms.
void PauseBriefly();

// Polls `condition` every 50 ms until it holds or the time is up.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        PauseBriefly();
    }
    return true;
}

// The ids of the mapped windows whose title matches the regular expression.
std::vector<std::string> VisibleWindows(const std::string& title_pattern);
// The first mapped window whose title matches, waiting for it to appear.
std::optional<std::string> WaitForWindow(const std::string& title_pattern,
                                         std::chrono::milliseconds timeout);

// The window's contents (empty when it cannot be read).
Screenshot Capture(const std::string& window);
// Moves the pointer to (x, y) inside the window and clicks the left button.
void Click(const std::string& window, int x, int y);
// Gives the window the keyboard focus, then types text or presses keys
// (xdotool names, e.g. "Return", "ctrl+l").
void TypeText(const std::string& window, const std::string& text);
void PressKeys(const std::string& window, const std::string& keys);

// Pixels whose colours differ between two images of the same size; every
// pixel when the sizes differ.
std::size_t DifferingPixels(const Screenshot& a, const Screenshot& b);

}  // namespace nimbrel::window_testing
