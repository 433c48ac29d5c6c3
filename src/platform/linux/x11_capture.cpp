/*
 * Copies one display with GetImage at a fixed rate, draws the pointer in, converts the picture to
 * I420 and hands it to the encoder. Start runs CaptureLoop on the worker, which looks up the
 * display once, then repeats copy, encode and wait until a stop is requested. A key frame request
 * travels through an atomic flag that the loop takes once it has a picture. Setup errors leave the
 * loop, while an error in handling one picture is logged and the loop goes on.
 */
#include "platform/linux/x11_capture.h"

#include <chrono>
#include <stdexcept>
#include <string>

#include "base/monotonic_clock.h"
#include "media/media_log.h"
#include "platform/linux/bgra_to_i420.h"
#include "platform/linux/cursor_overlay.h"
#include "platform/linux/monitors.h"
#include "platform/linux/xcb_connection.h"

namespace nimbrel {

X11Capture::X11Capture(CaptureSink* sink, X11CaptureOptions options,
                       std::unique_ptr<XcbConnection> connection)
    : options_(options), connection_(std::move(connection)), encoder_(sink) {
    CheckVideoCaptureRates(options.frame_rate, options.bit_rate);
}

// The worker uses this object's members, so it is stopped before they go away.
X11Capture::~X11Capture() {
    Stop();
}

void X11Capture::Start() {
    worker_.Start([this] {
        // Each run asks for a key frame, since its pictures cannot build on those of an earlier
        // run.
        key_frame_request_.store(true);
        RunCaptureLoop([this] { CaptureLoop(); });
    });
}

void X11Capture::Stop() {
    worker_.Stop();
}

void X11Capture::CaptureLoop() {
    // A connection given at construction serves the first run only; after the move the pointer is
    // null, and a later run opens its own.
    const std::unique_ptr<XcbConnection> owned =
        connection_ ? std::move(connection_) : std::make_unique<XcbConnection>();
    const XcbConnection& connection = *owned;
    xcb_connection_t* c = connection.get();
    const std::vector<MonitorEntry> monitors = EnumerateMonitors(connection);
    if (options_.display_index >= monitors.size()) {
        throw std::runtime_error("selected display output no longer exists");
    }
    const MonitorEntry& monitor = monitors[options_.display_index];
    const ScreenRect area{monitor.left, monitor.top, monitor.width, monitor.height};
    if (area.width < 2 || area.height < 2) {
        throw std::runtime_error("selected display is too small");
    }
    // I420 halves the colour planes in both directions, so an odd last column or row is dropped:
    // 1367 becomes 1366. The copy keeps the full width, which is why the stride below is
    // area.width * 4.
    const int even_width = area.width & ~1;
    const int even_height = area.height & ~1;
    const size_t image_bytes = static_cast<size_t>(area.width) * area.height * 4;
    CursorOverlay cursor(connection);

    const auto interval = std::chrono::microseconds(1'000'000 / options_.frame_rate);
    auto deadline = std::chrono::steady_clock::now();
    while (true) {
        if (worker_.StopRequested()) {
            encoder_.Drain();
            return;
        }
        cursor.Request();  // answered together with the picture
        xcb_generic_error_t* error = nullptr;
        XcbPtr<xcb_get_image_reply_t> image(xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection.root(),
                          static_cast<int16_t>(area.left), static_cast<int16_t>(area.top),
                          static_cast<uint16_t>(area.width), static_cast<uint16_t>(area.height),
                          ~0u),
            &error));
        // A reply can arrive and still be too short for four bytes per pixel, so its length is
        // checked before the pixels are touched.
        if (error != nullptr || !image ||
            static_cast<size_t>(xcb_get_image_data_length(image.get())) < image_bytes) {
            GdiLog("GetImage failed, error=" + std::to_string(error ? error->error_code : 0));
            std::free(error);
            connection.CheckAlive();
        } else {
            // Taken only after a successful copy, so a failed GetImage leaves the request for the
            // next picture.
            const bool key_frame = key_frame_request_.exchange(false);
            const int64_t pts = MonotonicMicros();
            try {
                uint8_t* pixels = xcb_get_image_data(image.get());
                cursor.Update(area);
                cursor.Draw(pixels, area.width * 4, area);
                // Configured on the first picture and kept for the following ones.
                if (!encoder_.configured()) {
                    encoder_.Configure({static_cast<uint32_t>(even_width),
                                        static_cast<uint32_t>(even_height), options_.frame_rate,
                                        options_.bit_rate, options_.frame_rate});
                }
                ConvertBgraToI420Bt601(pixels, area.width * 4, even_width, even_height,
                                       encoder_.BeginPicture());
                if (key_frame) {
                    encoder_.RequestKeyFrame();
                }
                encoder_.EncodePicture(pts);
            } catch (const std::exception& failure) {
                GdiLog(std::string("frame callback failed: ") + failure.what());
            }
        }
        // Steps from the previous deadline, not from now, so that short delays do not add up. With
        // 33 ms steps, a frame due at 100 that ends at 150 has missed 133; the deadline becomes
        // 150 and the next copy starts at once.
        deadline += interval;
        const auto now = std::chrono::steady_clock::now();
        if (deadline <= now) {
            deadline = now;  // behind: no burst to catch up
        } else {
            worker_.WaitForStopUntil(deadline);
        }
    }
}

}  // namespace nimbrel
