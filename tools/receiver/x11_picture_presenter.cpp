#include "x11_picture_presenter.h"

#include <libyuv/rotate_argb.h>
#include <libyuv/scale_argb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/step_error.h"

namespace nimbrel::receiver {
namespace {

// Whether the screen's own pixels are B, G, R, X bytes in memory: a true
// colour visual of 24 or 32 bits deep with red in the third byte, 32 bits a
// pixel, least significant byte first.
bool TakesBgrx(const xcb_setup_t* setup, const xcb_screen_t* screen) {
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST ||
        (screen->root_depth != 24 && screen->root_depth != 32)) {
        return false;
    }
    bool packed = false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0;
         xcb_format_next(&formats)) {
        if (formats.data->depth == screen->root_depth) {
            packed = formats.data->bits_per_pixel == 32;
        }
    }
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem > 0;
         xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
             xcb_visualtype_next(&visuals)) {
            const xcb_visualtype_t* visual = visuals.data;
            if (visual->visual_id == screen->root_visual) {
                return packed && visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                       visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 &&
                       visual->blue_mask == 0xFF;
            }
        }
    }
    return false;
}

libyuv::RotationMode RotationFor(std::uint16_t rotation_deg) {
    switch (rotation_deg) {
        case 90:
            return libyuv::kRotate90;
        case 180:
            return libyuv::kRotate180;
        case 270:
            return libyuv::kRotate270;
        default:
            return libyuv::kRotate0;
    }
}

}  // namespace

X11PicturePresenter::X11PicturePresenter(xcb_window_t parent, Recycle recycle)
    : recycle_(std::move(recycle)), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    CheckErrno(wake_.Get(), "eventfd");
    xcb_connection_t* c = connection_.get();
    const xcb_screen_t* screen = connection_.screen();
    if (!TakesBgrx(xcb_get_setup(c), screen)) {
        throw std::runtime_error("the X screen does not take B, G, R, X pixels");
    }
    depth_ = screen->root_depth;

    // The screen's own visual, colour map and border: the parent may have a
    // visual of its own (32 bits with alpha under a compositor). No
    // background: the server never clears the window, every pixel of it is
    // ours, so a resize or an exposure shows no flash of colour.
    window_ = xcb_generate_id(c);
    const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE, 0, XCB_EVENT_MASK_EXPOSURE,
                                    screen->default_colormap};
    CheckXcbError(xcb_request_check(c, xcb_create_window_checked(
                                           c, depth_, window_, parent, 0, 0, 1, 1, 0,
                                           XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                                           XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL |
                                               XCB_CW_EVENT_MASK | XCB_CW_COLORMAP,
                                           values)),
                  "CreateWindow");
    gc_ = xcb_generate_id(c);
    const std::uint32_t gc_values[] = {screen->black_pixel, 0};  // no GraphicsExpose either
    xcb_create_gc(c, gc_, window_, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, gc_values);

    // An empty input shape: the pointer is never in this window, so GTK gets
    // its events (and crossings) exactly as without it. Servers without the
    // shape's input kind still send the events on to the parent, since this
    // window selects none.
    if (connection_.HasExtension(&xcb_xfixes_id)) {
        std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
        const xcb_xfixes_region_t region = xcb_generate_id(c);
        xcb_xfixes_create_region(c, region, 0, nullptr);
        std::free(xcb_request_check(c, xcb_xfixes_set_window_shape_region_checked(
                                           c, window_, XCB_SHAPE_SK_INPUT, 0, 0, region)));
        xcb_xfixes_destroy_region(c, region);
    }

    // A trial segment: a server on another machine offers the extension but
    // cannot attach this process's memory.
    if (connection_.HasExtension(&xcb_shm_id)) {
        try {
            buffers_[0].image = std::make_unique<ShmImage>(connection_, 1, 1);
            use_shm_ = true;
        } catch (const std::exception& error) {
            Log(LogLevel::kInfo,
                std::string("quillora-receiver: pictures sent without MIT-SHM: ") + error.what());
        }
        buffers_[0].image.reset();
    }
    xcb_flush(c);
    thread_ = std::thread([this] { Run(); });
}

X11PicturePresenter::~X11PicturePresenter() {
    {
        MutexLock lock(mutex_);
        stop_ = true;
    }
    Wake();
    thread_.join();
    xcb_connection_t* c = connection_.get();
    for (Buffer& buffer : buffers_) {
        if (buffer.fence) {
            xcb_discard_reply(c, buffer.fence->sequence);
        }
    }
    // The window may be gone already with GTK's; the error that brings is
    // dropped with the connection.
    xcb_destroy_window(c, window_);
    xcb_free_gc(c, gc_);
    xcb_flush(c);
}

void X11PicturePresenter::SetLayout(WindowRect area, WindowRect shown) {
    {
        MutexLock lock(mutex_);
        if (request_.area == area && request_.shown == shown) {
            return;
        }
        request_.area = area;
        request_.shown = shown;
        requested_ = true;
    }
    Wake();
}

void X11PicturePresenter::Present(ScreenPicture picture, WindowRect shown) {
    std::optional<ScreenPicture> replaced;
    {
        MutexLock lock(mutex_);
        replaced = std::exchange(request_.picture, std::move(picture));
        request_.shown = shown;
        request_.visible = true;
        requested_ = true;
    }
    Wake();
    if (replaced) {
        recycle_(std::move(replaced->bgrx));
    }
}

void X11PicturePresenter::Hide() {
    std::optional<ScreenPicture> dropped;
    {
        MutexLock lock(mutex_);
        dropped = std::exchange(request_.picture, std::nullopt);
        request_.visible = false;
        requested_ = true;
    }
    Wake();
    if (dropped) {
        recycle_(std::move(dropped->bgrx));
    }
}

void X11PicturePresenter::Wake() {
    const std::uint64_t one = 1;
    // Only fails when the counter is about to overflow, which already wakes.
    [[maybe_unused]] const ssize_t written = write(wake_.Get(), &one, sizeof one);
}

void X11PicturePresenter::Run() {
    xcb_connection_t* c = connection_.get();
    pollfd fds[2] = {{wake_.Get(), POLLIN, 0}, {xcb_get_file_descriptor(c), POLLIN, 0}};
    while (true) {
        std::optional<Request> request;
        {
            MutexLock lock(mutex_);
            if (stop_) {
                return;
            }
            if (requested_) {
                requested_ = false;
                request = std::move(request_);
                // What stays asked for: the place and whether to be seen.
                request_ = Request{request->area, request->shown, std::nullopt, request->visible};
            }
        }
        if (!broken_) {
            HandleEvents();
            if (request) {
                Apply(std::move(*request));
            } else if (exposed_ && mapped_) {
                Draw();
                FillBars();
            }
            exposed_ = false;
            xcb_flush(c);
            if (request) {
                ReadyBuffers();
            }
            if (xcb_connection_has_error(c) != 0) {
                broken_ = true;
                Log(LogLevel::kWarning,
                    "quillora-receiver: the picture window's X connection "
                    "is lost; no more pictures are shown");
            }
        }
        // Without a connection only the wake is waited for.
        poll(fds, broken_ ? 1 : 2, -1);
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = read(wake_.Get(), &count, sizeof count);
    }
}

void X11PicturePresenter::HandleEvents() {
    xcb_connection_t* c = connection_.get();
    while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
        // Errors (a window GTK has just destroyed) need nothing done; the only
        // event selected is Expose.
        if ((event->response_type & 0x7F) == XCB_EXPOSE &&
            reinterpret_cast<const xcb_expose_event_t*>(event.get())->count == 0) {
            exposed_ = true;
        }
    }
}

void X11PicturePresenter::Apply(Request request) {
    xcb_connection_t* c = connection_.get();
    if (request.picture) {
        if (picture_) {
            recycle_(std::move(picture_->bgrx));
        }
        picture_ = std::move(request.picture);
    }
    const bool visible =
        request.visible && picture_ && request.area.width > 0 && request.area.height > 0;
    if (!visible) {
        if (mapped_) {
            xcb_unmap_window(c, window_);
            mapped_ = false;
        }
        if (!request.visible && picture_) {
            recycle_(std::move(picture_->bgrx));
            picture_.reset();
        }
        area_ = request.area;
        shown_ = request.shown;
        return;
    }
    // Black around the picture wherever its place or the area changed, and
    // all over again when the server lost the window's contents.
    const bool fill_bars = exposed_ || !mapped_ || request.area != area_ || request.shown != shown_;
    if (request.area != area_ || !mapped_) {
        area_ = request.area;
        const std::uint32_t geometry[] = {
            static_cast<std::uint32_t>(area_.x), static_cast<std::uint32_t>(area_.y),
            static_cast<std::uint32_t>(area_.width), static_cast<std::uint32_t>(area_.height)};
        xcb_configure_window(c, window_,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             geometry);
    }
    shown_ = request.shown;
    if (!mapped_) {
        // Mapped before the first put: nothing is drawn in an unmapped window.
        // Until the put below, the window shows what was on the screen.
        xcb_map_window(c, window_);
        mapped_ = true;
    }
    Draw();
    if (fill_bars) {
        FillBars();
    }
}

void X11PicturePresenter::Draw() {
    const WindowRect place = shown_;
    if (!picture_ || place.width <= 0 || place.height <= 0) {
        return;
    }
    const ScreenPicture& picture = *picture_;
    // The picture's size before it is turned.
    const bool swaps = picture.rotation_deg == 90 || picture.rotation_deg == 270;
    const int width = swaps ? place.height : place.width;
    const int height = swaps ? place.width : place.height;
    const std::uint8_t* source = picture.bgrx.data();
    if (static_cast<int>(picture.width) != width || static_cast<int>(picture.height) != height) {
        // A picture of the size before a resize, until the next one comes at
        // the new size.
        scaled_.resize(static_cast<std::size_t>(width) * height * 4);
        libyuv::ARGBScale(source, static_cast<int>(picture.width) * 4,
                          static_cast<int>(picture.width), static_cast<int>(picture.height),
                          scaled_.data(), width * 4, width, height, libyuv::kFilterBilinear);
        source = scaled_.data();
    }
    const libyuv::RotationMode rotation = RotationFor(picture.rotation_deg);
    if (!use_shm_) {
        turned_.resize(static_cast<std::size_t>(place.width) * place.height * 4);
        libyuv::ARGBRotate(source, width * 4, turned_.data(), place.width * 4, width, height,
                           rotation);
        PutPlain(turned_.data(), place.width, place.height);
        return;
    }
    Buffer& buffer = FreeBuffer(place.width, place.height);
    libyuv::ARGBRotate(source, width * 4, buffer.image->data(), place.width * 4, width, height,
                       rotation);
    xcb_connection_t* c = connection_.get();
    const auto put_width = static_cast<std::uint16_t>(place.width);
    const auto put_height = static_cast<std::uint16_t>(place.height);
    xcb_shm_put_image(c, window_, gc_, put_width, put_height, 0, 0, put_width, put_height,
                      static_cast<std::int16_t>(place.x), static_cast<std::int16_t>(place.y),
                      depth_, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, buffer.image->segment(), 0);
    // The server reads the segment while it handles the put: once it has
    // answered a later request, the buffer is free again.
    buffer.fence = xcb_get_input_focus(c);
}

X11PicturePresenter::Buffer& X11PicturePresenter::FreeBuffer(int width, int height) {
    Buffer& buffer = buffers_[next_buffer_];
    next_buffer_ = (next_buffer_ + 1) % buffers_.size();
    WaitFence(buffer);
    Grow(buffer, width, height);
    return buffer;
}

void X11PicturePresenter::ReadyBuffers() {
    // Each buffer is made as large as the whole area as soon as the area is
    // known, before a cast comes, and its pages are touched by both sides:
    // the first touch of a fresh segment's pages, in this process and again
    // in the server, costs many times the copy and the put (each about 30 ms
    // for a 1080p picture on a virtual machine), which would otherwise fall on
    // the cast's first pictures and on the first change after them.
    if (!use_shm_ || area_.width <= 0 || area_.height <= 0) {
        return;
    }
    const std::size_t area_px = static_cast<std::size_t>(area_.width) * area_.height;
    for (Buffer& buffer : buffers_) {
        if (buffer.capacity_px < area_px) {
            WaitFence(buffer);
            Grow(buffer, area_.width, area_.height);
            std::fill_n(buffer.image->data(), area_px * 4, std::uint8_t{0});
            HaveServerTouch(*buffer.image, area_.width, area_.height);
        }
    }
}

void X11PicturePresenter::HaveServerTouch(ShmImage& image, int width, int height) {
    // A capture of the screen's corner into the segment: the server writes
    // every page of it. An area larger than the screen is left to its first put.
    const xcb_screen_t* screen = connection_.screen();
    if (width > screen->width_in_pixels || height > screen->height_in_pixels) {
        return;
    }
    try {
        image.Capture(ScreenRect{0, 0, width, height});
    } catch (const std::exception& error) {
        Log(LogLevel::kInfo,
            std::string("quillora-receiver: picture buffer not made ready: ") + error.what());
    }
}

void X11PicturePresenter::Grow(Buffer& buffer, int width, int height) {
    const std::size_t needed_px = static_cast<std::size_t>(width) * height;
    if (buffer.capacity_px < needed_px) {
        buffer.image.reset();
        buffer.image = std::make_unique<ShmImage>(connection_, width, height);
        buffer.capacity_px = needed_px;
    }
}

void X11PicturePresenter::WaitFence(Buffer& buffer) {
    if (buffer.fence) {
        std::free(xcb_get_input_focus_reply(connection_.get(), *buffer.fence, nullptr));
        buffer.fence.reset();
    }
}

void X11PicturePresenter::PutPlain(const std::uint8_t* pixels, int width, int height) {
    xcb_connection_t* c = connection_.get();
    // Strips of rows that each fit in one request (the maximum is in 4-byte units).
    const std::size_t max_bytes = std::size_t{xcb_get_maximum_request_length(c)} * 4;
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    const int rows_per_put =
        static_cast<int>(std::max<std::size_t>(1, (max_bytes - 64) / row_bytes));
    for (int row = 0; row < height; row += rows_per_put) {
        const int rows = std::min(rows_per_put, height - row);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(rows), static_cast<std::int16_t>(shown_.x),
                      static_cast<std::int16_t>(shown_.y + row), 0, depth_,
                      static_cast<std::uint32_t>(row_bytes * rows), pixels + row * row_bytes);
    }
}

void X11PicturePresenter::FillBars() {
    const WindowRect& s = shown_;
    const int right = s.x + s.width;
    const int bottom = s.y + s.height;
    const WindowRect bars[] = {
        {0, 0, area_.width, s.y},                         // above
        {0, bottom, area_.width, area_.height - bottom},  // below
        {0, s.y, s.x, s.height},                          // left
        {right, s.y, area_.width - right, s.height},      // right
    };
    std::vector<xcb_rectangle_t> rectangles;
    for (const WindowRect& bar : bars) {
        if (bar.width > 0 && bar.height > 0) {
            rectangles.push_back(
                {static_cast<std::int16_t>(bar.x), static_cast<std::int16_t>(bar.y),
                 static_cast<std::uint16_t>(bar.width), static_cast<std::uint16_t>(bar.height)});
        }
    }
    if (!rectangles.empty()) {
        xcb_poly_fill_rectangle(connection_.get(), window_, gc_,
                                static_cast<std::uint32_t>(rectangles.size()), rectangles.data());
    }
}

}  // namespace nimbrel::receiver
