/*
 * Captures one display with GDI on a worker thread and hands each converted picture to the frame
 * callback. Start launches CaptureLoop, which looks up the display, builds a GdiCanvas of its full
 * size and then repeats: BitBlt into the canvas, draw the pointer, convert with ToI420, call back,
 * wait for the deadline. The canvas lives inside the loop, so its objects are created, used and
 * released on one thread. Other threads reach a running loop through the atomic key frame request
 * and the worker's stop request.
 */
#include "platform/windows/win_gdi_capture.h"

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "base/monotonic_clock.h"
#include "media/media_log.h"
#include "media/video_capture_options.h"
#include "platform/windows/win_cursor_overlay.h"
#include "platform/windows/win_monitors.h"

namespace nimbrel {
namespace {

// The GDI objects of one capture run, released in reverse order of creation.
class GdiCanvas {
  public:
    // A throwing constructor gets no destructor call, so each failure after GetDC calls Release
    // itself; the null members tell Release what was not created yet.
    GdiCanvas(LONG width, LONG height) {
        // The device context for a null window covers the whole virtual desktop, so one canvas can
        // copy from any monitor by its desktop coordinates.
        screen_ = GetDC(nullptr);
        if (screen_ == nullptr) {
            throw std::runtime_error("GetDC failed");
        }
        memory_ = CreateCompatibleDC(screen_);
        if (memory_ == nullptr) {
            Release();
            throw std::runtime_error("CreateCompatibleDC failed");
        }
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // top-down rows
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        bitmap_ = CreateDIBSection(screen_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (bitmap_ == nullptr || bits == nullptr) {
            Release();
            throw std::runtime_error("CreateDIBSection failed");
        }
        // The DIB section owns this memory: the pointer is valid until Release deletes the bitmap,
        // and it shows whatever was last drawn into memory_.
        pixels_ = static_cast<const uint8_t*>(bits);
        previous_ = SelectObject(memory_, bitmap_);
        if (previous_ == nullptr || previous_ == HGDI_ERROR) {
            // Cleared so that Release does not try to select the HGDI_ERROR value back into the
            // context.
            previous_ = nullptr;
            Release();
            throw std::runtime_error("SelectObject failed");
        }
    }
    ~GdiCanvas() { Release(); }

    GdiCanvas(const GdiCanvas&) = delete;
    GdiCanvas& operator=(const GdiCanvas&) = delete;

    HDC screen() const { return screen_; }
    HDC memory() const { return memory_; }
    // B, G, R, A bytes, rows of width x 4 bytes, top row first.
    const uint8_t* pixels() const { return pixels_; }

  private:
    // The order matters: a bitmap cannot be deleted while it is selected into a device context, so
    // the previous one goes back first. A context from GetDC is given back with ReleaseDC, one
    // from CreateCompatibleDC is destroyed with DeleteDC.
    void Release() {
        if (previous_ != nullptr) {
            SelectObject(memory_, previous_);
        }
        if (bitmap_ != nullptr) {
            DeleteObject(bitmap_);
        }
        if (memory_ != nullptr) {
            DeleteDC(memory_);
        }
        if (screen_ != nullptr) {
            ReleaseDC(nullptr, screen_);
        }
    }

    HDC screen_ = nullptr;
    HDC memory_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    const uint8_t* pixels_ = nullptr;
};

// The weights are scaled by 256, and the added 128 rounds the shift. White gives (220 * 255 + 128)
// >> 8 = 219, plus 16 = 235; black gives 16.
int Luma(int r, int g, int b) {
    return ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
}
// The weights add up to zero, so any grey gives exactly 128. Pure blue gives (112 * 255 + 128) >>
// 8 = 112, plus 128 = 240.
int ChromaU(int r, int g, int b) {
    return ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
}
int ChromaV(int r, int g, int b) {
    return ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
}
uint8_t Clamped(int value) {
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// BT.601 limited range: luma per pixel, chroma the rounded mean of each 2 x 2 block.
// width and height are even; bgra rows are `stride` bytes apart.
std::vector<uint8_t> ToI420(const uint8_t* bgra, size_t stride, uint32_t width, uint32_t height) {
    const size_t lumaBytes = size_t{width} * height;
    const size_t chromaWidth = width / 2;
    // One allocation holds all three planes. A 4 x 2 picture takes 8 luma bytes, U from byte 8 and
    // V from byte 10, 12 bytes in total.
    std::vector<uint8_t> planes(lumaBytes + lumaBytes / 2);
    uint8_t* const y = planes.data();
    uint8_t* const u = y + lumaBytes;
    uint8_t* const v = u + lumaBytes / 4;
    for (uint32_t row = 0; row < height; row += 2) {
        for (uint32_t column = 0; column < width; column += 2) {
            int uSum = 0;
            int vSum = 0;
            for (uint32_t dy = 0; dy < 2; ++dy) {
                for (uint32_t dx = 0; dx < 2; ++dx) {
                    // The source row uses `stride`, not width * 4, because the bitmap may be one
                    // column wider than the even output width.
                    const uint8_t* pixel = bgra + (row + dy) * stride + (column + dx) * 4;
                    const int b = pixel[0];
                    const int g = pixel[1];
                    const int r = pixel[2];
                    y[size_t{row + dy} * width + column + dx] = Clamped(Luma(r, g, b));
                    uSum += ChromaU(r, g, b);
                    vSum += ChromaV(r, g, b);
                }
            }
            const size_t at = size_t{row / 2} * chromaWidth + column / 2;
            // Adding 2 before dividing by 4 rounds to nearest: 128, 128, 128 and 130 sum to 514,
            // and 516 / 4 = 129.
            u[at] = Clamped((uSum + 2) / 4);
            v[at] = Clamped((vSum + 2) / 4);
        }
    }
    return planes;
}

}  // namespace

WinGdiCapture::WinGdiCapture(CaptureSink* /*sink*/, GdiCaptureOptions options)
    : options_(std::move(options)) {
    // CaptureLoop divides by the frame rate, so a rate of zero must be turned down here.
    CheckVideoCaptureRates(options_.frameRate, options_.bitRate);
    if (!options_.frameCallback) {
        throw std::runtime_error("H.264 encoding is not available on Windows yet");
    }
}

WinGdiCapture::~WinGdiCapture() {
    Stop();
}

void WinGdiCapture::Start() {
    worker_.Start([this] {
        // Set on the worker at the start of each run, so that a restarted capture begins with a
        // key frame even if an earlier run used up the request.
        keyFrameRequest_.store(true);
        RunCaptureLoop([this] { CaptureLoop(); });
    });
}

void WinGdiCapture::Stop() {
    worker_.Stop();
}

void WinGdiCapture::CaptureLoop() {
    // The list is read anew for each run because the display may have gone since it was chosen.
    // Exceptions from this setup leave CaptureLoop and end the run.
    const std::vector<MonitorEntry> monitors = EnumerateMonitors();
    if (options_.displayIndex >= monitors.size()) {
        throw std::runtime_error("selected display output no longer exists");
    }
    const MonitorEntry monitor = monitors[options_.displayIndex];
    if (monitor.width < 2 || monitor.height < 2) {
        throw std::runtime_error("selected display is too small");
    }
    // Clearing the lowest bit makes the size even: 1367 becomes 1366. The stride keeps the full
    // 1367 * 4 = 5468 bytes, since the canvas is not cropped.
    const uint32_t evenWidth = static_cast<uint32_t>(monitor.width) & ~1u;
    const uint32_t evenHeight = static_cast<uint32_t>(monitor.height) & ~1u;
    const size_t stride = static_cast<size_t>(monitor.width) * 4;
    GdiCanvas canvas(monitor.width, monitor.height);
    WinCursorOverlay cursor;

    // Whole microseconds: 60 frames per second gives 16666.
    const auto interval = std::chrono::microseconds(1'000'000 / options_.frameRate);
    auto deadline = std::chrono::steady_clock::now();
    while (!worker_.StopRequested()) {
        // The source corner is in desktop coordinates and is negative for a monitor left of or
        // above the primary one. CAPTUREBLT includes layered windows in the copy.
        if (!BitBlt(canvas.memory(), 0, 0, monitor.width, monitor.height, canvas.screen(),
                    monitor.left, monitor.top, SRCCOPY | CAPTUREBLT)) {
            GdiLog("BitBlt failed, error=" + std::to_string(GetLastError()));
        } else {
            // Taken only after a successful copy, so a failed BitBlt leaves the request for the
            // next picture. The exchange reads and clears in one step, so a request arriving later
            // stays set.
            const bool keyFrame = keyFrameRequest_.exchange(false);
            const int64_t pts = MonotonicMicros();
            try {
                cursor.Draw(canvas.memory(), monitor.left, monitor.top);
                GdiFlush();  // the drawing is done before the pixels are read
                options_.frameCallback({evenWidth, evenHeight, pts, keyFrame,
                                        ToI420(canvas.pixels(), stride, evenWidth, evenHeight)});
            } catch (const std::exception& failure) {
                GdiLog(std::string("frame callback failed: ") + failure.what());
            } catch (...) {
                GdiLog("frame callback failed: unknown exception");
            }
        }
        // Adding to the old deadline instead of to the current time keeps the time spent on a
        // frame from slowing the rate. This also runs after a failed copy, so failures are paced
        // too.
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
