// Draws test content on the display through X, and reads it back.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/cursor_overlay.h"
#include "platform/linux/xcb_connection.h"

namespace nimbrel::testing {

// Holds one XCB connection and draws through windows that it never destroys: they vanish when the
// connection closes, so the object must live as long as its content is needed. The drawing and
// pointer methods end with Sync, so once they return, a capture on another connection sees the
// result. Construct it only when the server is running.
class XTestScreen {
  public:
    XTestScreen() : gc_(xcb_generate_id(connection_.get())) {
        xcb_create_gc(connection_.get(), gc_, connection_.root(), 0, nullptr);
    }

    // Opens an undecorated window over `area` showing colour bars over a brightness ramp.
    void ShowPattern(const ScreenRect& area) {
        xcb_connection_t* c = connection_.get();
        const xcb_window_t window = xcb_generate_id(c);
        const uint32_t values[] = {1};  // override-redirect: exactly where we put it
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, connection_.root(),
                          static_cast<int16_t>(area.left), static_cast<int16_t>(area.top),
                          static_cast<uint16_t>(area.width), static_cast<uint16_t>(area.height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, connection_.screen()->root_visual,
                          XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, window);
        // The window must be on screen before pixels go in, since the server need not keep what is
        // drawn into an unmapped window.
        Sync();
        std::vector<uint8_t> pixels(static_cast<size_t>(area.width) * area.height * 4);
        for (int row = 0; row < area.height; ++row) {
            for (int column = 0; column < area.width; ++column) {
                uint8_t* pixel = &pixels[(static_cast<size_t>(row) * area.width + column) * 4];
                // Eight vertical bars, each 50 columns wide at a width of 400. The bar number's
                // three bits choose each channel's value: bar 5 (binary 101) has fixed blue 230
                // and red 210, while green falls from 255 down the rows.
                const int bar = column * 8 / area.width;
                const int ramp = row * 255 / area.height;
                pixel[0] = static_cast<uint8_t>((bar & 1) ? 230 : ramp);        // B
                pixel[1] = static_cast<uint8_t>((bar & 2) ? 220 : 255 - ramp);  // G
                pixel[2] = static_cast<uint8_t>((bar & 4) ? 210 : 40);          // R
            }
        }
        PutImage(window, area.width, area.height, pixels);
    }

    // Fills a rectangle of the root window with one colour (0xRRGGBB).
    void Fill(const ScreenRect& area, uint32_t rgb) {
        // Bytes lie in B, G, R, unused order: 0xFF0000 gives 0, 0, 255.
        std::vector<uint8_t> pixels(static_cast<size_t>(area.width) * area.height * 4);
        for (size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = rgb & 0xFF;
            pixels[i + 1] = (rgb >> 8) & 0xFF;
            pixels[i + 2] = (rgb >> 16) & 0xFF;
        }
        // The colour goes onto a new window, which X stacks above earlier ones, so a later Fill
        // covers an earlier one. Reading the root window includes its child windows, so a capture
        // of the root sees it.
        const uint32_t values[] = {1};
        xcb_connection_t* c = connection_.get();
        const xcb_window_t window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, connection_.root(),
                          static_cast<int16_t>(area.left), static_cast<int16_t>(area.top),
                          static_cast<uint16_t>(area.width), static_cast<uint16_t>(area.height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, connection_.screen()->root_visual,
                          XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, window);
        Sync();
        PutImage(window, area.width, area.height, pixels);
    }

    // Adds a RandR monitor without outputs (through Xlib: XCB's packing of this request
    // is broken in the installed version); true when the server took it.
    bool AddMonitor(const std::string& name, const ScreenRect& area) {
        // A separate connection to the display that DISPLAY names, closed again before returning.
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) {
            return false;
        }
        // Xlib takes a plain function pointer as handler, so the lambda cannot capture and needs a
        // static flag. The handler stays installed after the call, and the flag outlives the call
        // with it. Each call resets it first.
        static bool refused = false;
        refused = false;
        XSetErrorHandler([](Display*, XErrorEvent*) {
            refused = true;
            return 0;
        });
        XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 0);
        monitor->name = XInternAtom(display, name.c_str(), False);
        monitor->x = area.left;
        monitor->y = area.top;
        monitor->width = area.width;
        monitor->height = area.height;
        // Size in millimetres: 400 pixels become 100 mm, about 100 dpi.
        monitor->mwidth = area.width / 4;
        monitor->mheight = area.height / 4;
        XRRSetMonitor(display, DefaultRootWindow(display), monitor);
        // X errors arrive asynchronously. This round trip makes the handler run for a refused
        // request before the flag is read.
        XSync(display, False);
        XRRFreeMonitors(monitor);
        XCloseDisplay(display);
        return !refused;
    }

    // Switches the one output off and resizes the screen (Xvfb cannot grow it).
    bool ResizeScreen(int width, int height) {
        xcb_connection_t* c = connection_.get();
        XcbPtr<xcb_randr_get_screen_resources_reply_t> resources(
            xcb_randr_get_screen_resources_reply(
                c, xcb_randr_get_screen_resources(c, connection_.root()), nullptr));
        if (!resources) {
            return false;
        }
        const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_crtcs(resources.get());
        // RandR refuses a screen size that no longer contains an active CRTC, so each is disabled
        // first, with no mode and no outputs. Fetching the reply waits until the server has done
        // it.
        for (int i = 0; i < xcb_randr_get_screen_resources_crtcs_length(resources.get()); ++i) {
            free(xcb_randr_set_crtc_config_reply(
                c,
                xcb_randr_set_crtc_config(c, crtcs[i], XCB_CURRENT_TIME,
                                          resources->config_timestamp, 0, 0, XCB_NONE,
                                          XCB_RANDR_ROTATION_ROTATE_0, 0, nullptr),
                nullptr));
        }
        // Waits for the server's verdict; a null error means the new size was taken.
        xcb_generic_error_t* error = xcb_request_check(
            c,
            xcb_randr_set_screen_size_checked(
                c, connection_.root(), static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                static_cast<uint32_t>(width / 4), static_cast<uint32_t>(height / 4)));
        free(error);
        return error == nullptr;
    }

    void WarpPointer(int x, int y) {
        // With the root as destination and no source window, the coordinates are absolute.
        xcb_warp_pointer(connection_.get(), XCB_NONE, connection_.root(), 0, 0, 0, 0,
                         static_cast<int16_t>(x), static_cast<int16_t>(y));
        Sync();
    }

    // BGRX pixels of a root-window area, rows packed.
    std::vector<uint8_t> Grab(const ScreenRect& area) {
        xcb_connection_t* c = connection_.get();
        // There is no reply when the request fails, for instance for an area reaching past the
        // root's edge; the caller then gets an empty vector.
        XcbPtr<xcb_get_image_reply_t> reply(xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection_.root(),
                          static_cast<int16_t>(area.left), static_cast<int16_t>(area.top),
                          static_cast<uint16_t>(area.width), static_cast<uint16_t>(area.height),
                          ~0u),
            nullptr));
        if (!reply) {
            return {};
        }
        const uint8_t* data = xcb_get_image_data(reply.get());
        // Copies the pixels, because the reply that holds them is freed on return.
        return {data, data + xcb_get_image_data_length(reply.get())};
    }

    // The server handles one connection's requests in order, so the reply to this small query
    // proves that the earlier ones are done. The answer itself is not used.
    void Sync() {
        free(xcb_get_input_focus_reply(connection_.get(), xcb_get_input_focus(connection_.get()),
                                       nullptr));
    }

  private:
    // Sends the picture in strips, each placed at its own row: 300 rows make nine requests of 32
    // and one of 12. A strip 1000 pixels wide carries 128,000 bytes, below the core protocol's
    // limit of about 262,000.
    void PutImage(xcb_window_t window, int width, int height, const std::vector<uint8_t>& pixels) {
        constexpr int kRowsPerRequest = 32;  // keeps each request below the size limit
        for (int row = 0; row < height; row += kRowsPerRequest) {
            const int rows = std::min(kRowsPerRequest, height - row);
            xcb_put_image(connection_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc_,
                          static_cast<uint16_t>(width), static_cast<uint16_t>(rows), 0,
                          static_cast<int16_t>(row), 0, 24, static_cast<uint32_t>(width * rows * 4),
                          &pixels[static_cast<size_t>(row) * width * 4]);
        }
        Sync();
    }

    // Must stay ahead of gc_, whose id the constructor takes from this connection.
    XcbConnection connection_;
    xcb_gcontext_t gc_;
};

}  // namespace nimbrel::testing
