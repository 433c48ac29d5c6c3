/*
 * Sends pointer and keyboard input and finds windows by running xdotool through the shell, but
 * reads pictures straight from the X server with Xlib. A window id stays the decimal text that
 * xdotool prints until Capture turns it into a number. Typing and key presses move the focus
 * first, because the commands that follow name no window. Exit codes are dropped, so a test learns
 * whether an action worked by polling for its effect.
 */
#include "x_driver.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace nimbrel::window_testing {
namespace {

// Single quotes keep the shell from expanding the text; a quote inside it closes the string, adds
// an escaped quote and opens it again, so it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

void Focus(const std::string& window) {
    // Without a window manager the focus is set directly; --sync waits until
    // the server reports it moved.
    CommandOutput("timeout 10 xdotool windowfocus --sync " + window + " 2>/dev/null");
}

}  // namespace

Pixel Screenshot::At(int x, int y) const {
    // Points outside give the default Pixel, which is black, and so does every point of an empty
    // picture.
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return {};
    }
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
    return Pixel{rgb[at], rgb[at + 1], rgb[at + 2]};
}

std::string CommandOutput(const std::string& command) {
    std::string text;
    if (std::FILE* pipe = popen(command.c_str(), "r"); pipe != nullptr) {
        char buffer[65536];
        for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            text.append(buffer, got);
        }
        // pclose waits for the command to end, so a click or typed text has been sent by the time
        // the caller goes on.
        pclose(pipe);
    }
    return text;
}

void PauseBriefly() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

std::vector<std::string> VisibleWindows(const std::string& title_pattern) {
    std::istringstream lines(CommandOutput("xdotool search --onlyvisible --name " +
                                           Quoted(title_pattern) + " 2>/dev/null"));
    std::vector<std::string> windows;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            windows.push_back(line);
        }
    }
    return windows;
}

std::optional<std::string> WaitForWindow(const std::string& title_pattern,
                                         std::chrono::milliseconds timeout) {
    std::optional<std::string> found;
    // The result is not needed, as found stays empty when the time runs out.
    WaitUntil(
        [&] {
            const std::vector<std::string> windows = VisibleWindows(title_pattern);
            if (!windows.empty()) {
                found = windows.front();
            }
            return found.has_value();
        },
        timeout);
    return found;
}

Screenshot Capture(const std::string& window) {
    Screenshot shot;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return shot;
    }
    // A window that went away meanwhile is an empty picture, not the end of the test.
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const auto id = static_cast<Window>(std::stoul(window));
    XWindowAttributes attributes{};
    // The fixed shifts below need eight bits a channel, so a shallower window is left as an empty
    // picture.
    if (XGetWindowAttributes(display, id, &attributes) != 0 && attributes.depth >= 24) {
        if (XImage* image = XGetImage(display, id, 0, 0, static_cast<unsigned>(attributes.width),
                                      static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
            image != nullptr) {
            shot.width = attributes.width;
            shot.height = attributes.height;
            shot.rgb.reserve(static_cast<std::size_t>(shot.width) * shot.height * 3);
            for (int y = 0; y < shot.height; ++y) {
                for (int x = 0; x < shot.width; ++x) {
                    const unsigned long pixel = XGetPixel(image, x, y);
                    // With a red mask of 0xFF0000, pixel 0x336699 gives 0x33, 0x66 and 0x99.
                    shot.rgb.push_back(static_cast<std::uint8_t>((pixel & image->red_mask) >> 16));
                    shot.rgb.push_back(static_cast<std::uint8_t>((pixel & image->green_mask) >> 8));
                    shot.rgb.push_back(static_cast<std::uint8_t>(pixel & image->blue_mask));
                }
            }
            XDestroyImage(image);
        }
    }
    // Errors still on their way must reach the ignoring handler before the old one returns, since
    // Xlib's default handler ends the process.
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return shot;
}

void Click(const std::string& window, int x, int y) {
    CommandOutput("xdotool mousemove --sync --window " + window + " " + std::to_string(x) + " " +
                  std::to_string(y) + " click 1");
}

void TypeText(const std::string& window, const std::string& text) {
    Focus(window);
    CommandOutput("xdotool type --delay 30 " + Quoted(text));
}

void PressKeys(const std::string& window, const std::string& keys) {
    Focus(window);
    // Unlike typed text, the keys go to the shell unquoted, so they must be plain xdotool names.
    CommandOutput("xdotool key --delay 30 " + keys);
}

std::size_t DifferingPixels(const Screenshot& a, const Screenshot& b) {
    // A failed capture is thus equally far from two reference pictures of one size, and a test
    // asking which is closer keeps waiting.
    if (a.width != b.width || a.height != b.height) {
        return static_cast<std::size_t>(std::max(a.width * a.height, b.width * b.height));
    }
    std::size_t count = 0;
    for (std::size_t at = 0; at + 2 < a.rgb.size(); at += 3) {
        if (a.rgb[at] != b.rgb[at] || a.rgb[at + 1] != b.rgb[at + 1] ||
            a.rgb[at + 2] != b.rgb[at + 2]) {
            ++count;
        }
    }
    return count;
}

}  // namespace nimbrel::window_testing
