/*
 * Polls a 32 x 32 patch at the screen's centre on a background thread and records a timestamped
 * entry whenever its average luma moves. The thread is the sole user of the connection while it
 * runs; callers get a copy of the list under the mutex. Without a connection no thread starts and
 * the list stays empty.
 */
#include "window_watcher.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "base/monotonic_clock.h"

namespace nimbrel::bench {
namespace {

constexpr uint16_t kPatch = 32;

}  // namespace

// For 1280 x 720 the patch's top left corner is (624, 344).
WindowWatcher::WindowWatcher(const std::string& display, int width, int height)
    : left_(static_cast<int16_t>(width / 2 - kPatch / 2)),
      top_(static_cast<int16_t>(height / 2 - kPatch / 2)) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return;
    }
    connection_ = connection;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    thread_ = std::thread([this] { Run(); });
}

WindowWatcher::~WindowWatcher() {
    // The thread must be joined before the disconnect, since Run uses the connection until it sees
    // the flag.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (connection_ != nullptr) {
        xcb_disconnect(connection_);
    }
}

std::vector<SeenPicture> WindowWatcher::Changes() {
    std::lock_guard lock(mutex_);
    return changes_;
}

void WindowWatcher::Run() {
    // Below any possible luma, so the first successful read is recorded too.
    double last_luma = -1;
    while (!stop_) {
        xcb_get_image_reply_t* reply =
            xcb_get_image_reply(connection_,
                                xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, left_,
                                              top_, kPatch, kPatch, ~0u),
                                nullptr);
        const int64_t now = MonotonicMicros();
        if (reply != nullptr) {
            const uint8_t* pixels = xcb_get_image_data(reply);
            const int length = xcb_get_image_data_length(reply);
            double sum = 0;
            for (int i = 0; i + 3 < length; i += 4) {
                // Bytes are read as blue, green, red, unused. White gives (220 * 255 + 128) >> 8 =
                // 219, plus 16 is 235.
                sum +=
                    16 + ((47 * pixels[i + 2] + 157 * pixels[i + 1] + 16 * pixels[i] + 128) >> 8);
            }
            free(reply);
            const double luma = sum / (length / 4);
            // Compared with the last recorded value, not the last read, so a slow fade is still
            // noted once it adds up to 1.
            if (std::fabs(luma - last_luma) >= 1.0) {
                last_luma = luma;
                std::lock_guard lock(mutex_);
                changes_.push_back({now, luma});
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace nimbrel::bench
