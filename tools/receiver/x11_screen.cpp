// XGetImage of the root window, converted to BT.709 YUV 4:2:0 with libswscale.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>

#include "screen_source.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace nimbrel::receiver {
namespace {

// Copies the whole X root window on request and converts it into a planar YUV picture scaled to
// fit the stream. The factory at the end opens the display and hands it to the screen object, or
// falls back to a test pattern. Sizes are fixed at construction, while the scaler is built by the
// first successful grab and carried from one draw to the next. The small deleters let unique_ptr
// release the C handles.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
struct ImageDestroyer {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
struct SwsFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

class X11Screen final : public ScreenSource {
  public:
    X11Screen(Display* display, int root_width, int root_height)
        : display_(display), root_width_(root_width), root_height_(root_height) {
        // Fit 1280x720, keeping the aspect ratio; even sizes for 4:2:0.
        const double scale = std::min({1.0, 1280.0 / root_width, 720.0 / root_height});
        // A 1280x1024 root gives a scale of 0.703125 and so 900x720; the cap of 1.0 means a small
        // root is never enlarged. Clearing the lowest bit turns 701 into 700, and the minimum of 2
        // stops a very thin root from rounding to zero.
        width_ = std::max(2, static_cast<int>(root_width * scale) & ~1);
        height_ = std::max(2, static_cast<int>(root_height * scale) & ~1);
    }

    int width() const override { return width_; }
    int height() const override { return height_; }
    const char* label() const override { return "x11"; }

    void Draw(AVFrame* yuv) override {
        std::unique_ptr<XImage, ImageDestroyer> image(
            XGetImage(display_.get(), DefaultRootWindow(display_.get()), 0, 0,
                      static_cast<unsigned>(root_width_), static_cast<unsigned>(root_height_),
                      AllPlanes, ZPixmap));
        // The scaler is told to read four bytes per pixel, so other layouts are turned away before
        // conversion.
        if (!image || image->bits_per_pixel != 32) {
            return;  // keep the previous picture
        }
        SwsContext* const previous = scaler_.get();
        // sws_getCachedContext either returns the context it was given or frees it and makes
        // another, so ownership is released first to avoid a double free.
        scaler_.reset(sws_getCachedContext(scaler_.release(), root_width_, root_height_,
                                           AV_PIX_FMT_BGRA, width_, height_, AV_PIX_FMT_YUV420P,
                                           SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!scaler_) {
            return;
        }
        if (scaler_.get() != previous) {
            // The stream is BT.709 limited range, as senders decode it;
            // libswscale would otherwise use BT.601 and shift every colour.
            const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
            // Full-range input (1), limited-range output (0), no brightness shift; 1 << 16 is 1.0
            // in 16.16 fixed point for contrast and saturation.
            sws_setColorspaceDetails(scaler_.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
        }
        const std::uint8_t* source[1] = {reinterpret_cast<const std::uint8_t*>(image->data)};
        const int source_stride[1] = {image->bytes_per_line};
        // The caller's frame must already have planes for width() by height().
        sws_scale(scaler_.get(), source, source_stride, 0, root_height_, yuv->data, yuv->linesize);
    }

  private:
    std::unique_ptr<Display, DisplayCloser> display_;
    int root_width_ = 0;
    int root_height_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::unique_ptr<SwsContext, SwsFreer> scaler_;
};

}  // namespace

std::unique_ptr<ScreenSource> OpenScreenSource() {
    const char* name = std::getenv("DISPLAY");
    if (name != nullptr && *name != '\0') {
        if (Display* display = XOpenDisplay(name); display != nullptr) {
            const int screen = DefaultScreen(display);
            // The screen object takes over the connection and closes it when destroyed.
            return std::make_unique<X11Screen>(display, DisplayWidth(display, screen),
                                               DisplayHeight(display, screen));
        }
    }
    return MakeTestPattern();
}

}  // namespace nimbrel::receiver
