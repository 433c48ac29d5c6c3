#include "x_driver.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace nimbrel::window_testing {
namespace {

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
    const std::string ppm =
        CommandOutput("import -silent -window " + window + " -depth 8 ppm:- 2>/dev/null");
    Screenshot shot;
    // "P6\n<width> <height>\n255\n" followed by the pixels.
    std::istringstream header(ppm);
    std::string magic;
    int width = 0;
    int height = 0;
    int maximum = 0;
    if (!(header >> magic >> width >> height >> maximum) || magic != "P6" || maximum != 255) {
        return shot;
    }
    const std::size_t start = static_cast<std::size_t>(header.tellg()) + 1;
    const std::size_t size = static_cast<std::size_t>(width) * height * 3;
    if (ppm.size() < start + size) {
        return shot;
    }
    shot.width = width;
    shot.height = height;
    shot.rgb.assign(ppm.begin() + static_cast<std::ptrdiff_t>(start),
                    ppm.begin() + static_cast<std::ptrdiff_t>(start + size));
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
    CommandOutput("xdotool key --delay 30 " + keys);
}

std::size_t DifferingPixels(const Screenshot& a, const Screenshot& b) {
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
