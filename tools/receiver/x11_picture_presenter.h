// The cast's pictures put straight on the X screen, without the toolkit's
// frame: GTK's Cairo renderer builds, composites and uploads the whole window
// for every picture, several times the cost of copying the picture itself.
//
// An X window of our own, a child of the receiver window's X window, covers
// the area the pictures are shown in. Each picture (already at its size on the
// screen) is turned if the cast is rotated and put with MIT-SHM, or with plain
// put-image when the server cannot share memory; black fills the area around
// it. The child selects no input and has an empty input shape, so clicks,
// wheel turns and keys reach the window beneath as if it were not there.
//
// Threads: the public calls come from the window thread. One thread of the
// presenter's own, started by the constructor and joined by the destructor, is
// the only user of its X connection (never GTK's). The lock guards the
// hand-over only; no X call is made under it.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/unique_fd.h"
#include "cast_display.h"
#include "platform/linux/shm_image.h"
#include "platform/linux/xcb_connection.h"

namespace nimbrel::receiver {

// A rectangle in an X window's pixels.
struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowRect&) const = default;
};

class X11PicturePresenter {
  public:
    // Takes back a picture's buffer once it is no longer needed; called on the
    // presenter's or the caller's thread with no lock held.
    using Recycle = std::function<void(std::vector<std::uint8_t>)>;

    // Connects to $DISPLAY and makes the (unmapped) window inside `parent`.
    // Throws when the server cannot show B, G, R, X pixels as they are
    // (a screen that is not 24 or 32 bits deep true colour).
    X11PicturePresenter(xcb_window_t parent, Recycle recycle);
    ~X11PicturePresenter();
    X11PicturePresenter(const X11PicturePresenter&) = delete;
    X11PicturePresenter& operator=(const X11PicturePresenter&) = delete;

    // `area`: where pictures are shown, in the parent's pixels; `shown`: where
    // the current picture goes, relative to the area.
    void SetLayout(WindowRect area, WindowRect shown);
    // Shows `picture` turned by its rotation at `shown` (relative to the area),
    // scaled when its size is not the place's; maps the window. Newest wins: a
    // picture not put yet is replaced.
    void Present(ScreenPicture picture, WindowRect shown);
    // Unmaps the window and lets go of the picture.
    void Hide();

  private:
    // What the window thread asked for since the presenter's thread last looked.
    struct Request {
        WindowRect area;
        WindowRect shown;
        std::optional<ScreenPicture> picture;
        bool visible = false;
    };
    // One shared-memory picture buffer and the round trip after its last put.
    struct Buffer {
        std::unique_ptr<ShmImage> image;
        std::size_t capacity_px = 0;
        std::optional<xcb_get_input_focus_cookie_t> fence;
    };

    void Wake();
    void Run();
    void Apply(Request request);
    void HandleEvents();
    void Draw();
    // The buffer to fill next, at least width × height, free of the server.
    Buffer& FreeBuffer(int width, int height);
    // Makes every buffer big enough for the whole area, its pages touched.
    void ReadyBuffers();
    void HaveServerTouch(ShmImage& image, int width, int height);
    void Grow(Buffer& buffer, int width, int height);
    void WaitFence(Buffer& buffer);
    void PutPlain(const std::uint8_t* pixels, int width, int height);
    void FillBars();

    const Recycle recycle_;
    UniqueFd wake_;  // eventfd: a request is waiting

    Mutex mutex_;
    Request request_ GUARDED_BY(mutex_);
    bool requested_ GUARDED_BY(mutex_) = false;
    bool stop_ GUARDED_BY(mutex_) = false;

    // Made by the constructor, then the presenter thread's alone.
    XcbConnection connection_;
    xcb_window_t window_ = 0;
    xcb_gcontext_t gc_ = 0;
    std::uint8_t depth_ = 0;
    bool use_shm_ = false;
    std::array<Buffer, 2> buffers_;
    std::size_t next_buffer_ = 0;
    std::optional<ScreenPicture> picture_;  // the one on the screen
    WindowRect area_;
    WindowRect shown_;
    bool mapped_ = false;
    bool exposed_ = false;  // the server asked for the window's contents again
    bool broken_ = false;   // the X connection is gone
    std::vector<std::uint8_t> scaled_;
    std::vector<std::uint8_t> turned_;  // without MIT-SHM

    std::thread thread_;  // last: started once everything above is ready
};

}  // namespace nimbrel::receiver
