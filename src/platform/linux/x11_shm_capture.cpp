/*
 * Captures one display through shared memory and encodes a picture when the screen or the pointer
 * changed or a key frame is wanted. Run owns a Pipeline holding the connection, the shared image,
 * the damage object and the encoder, and drops it as a whole on an error or a screen change;
 * BuildPipeline makes the next one. WaitForChange turns X events into the dirty flag, which Run
 * clears just before it copies. The frame rate is an upper limit: a change that comes too early
 * stays pending until its turn. The functions at the end test beforehand whether this way of
 * capturing works.
 */
#include "platform/linux/x11_shm_capture.h"

#include <poll.h>
#include <xcb/damage.h>
#include <xcb/randr.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "base/monotonic_clock.h"
#include "base/step_error.h"
#include "media/codec/h264_encoder.h"
#include "media/coded_size.h"
#include "media/media_log.h"
#include "platform/linux/bgra_to_i420.h"
#include "platform/linux/cursor_overlay.h"
#include "platform/linux/monitors.h"
#include "platform/linux/shm_image.h"
#include "platform/linux/xcb_connection.h"

namespace nimbrel {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Why WaitForChange returned. Run acts only on kScreenChanged and otherwise looks at dirty,
// because a wait with a change already pending ends as kTimeout with dirty still true.
enum class Wake {
    kChanged,        // damage over the display
    kTimeout,        // nothing happened there
    kScreenChanged,  // the screen was resized or reconfigured: rebuild
};

void RequireFastCaptureExtensions(const XcbConnection& connection) {
    if (!connection.HasExtension(&xcb_shm_id) || !connection.HasExtension(&xcb_damage_id)) {
        throw std::runtime_error("X server lacks MIT-SHM or DAMAGE");
    }
}

}  // namespace

// Everything one pipeline build makes; destroyed as a whole on any error.
struct X11ShmCapture::Pipeline {
    // Builds on `given` when there is one, on a new connection otherwise.
    Pipeline(CaptureSink* sink, std::unique_ptr<XcbConnection> given)
        : owned(given ? std::move(given) : std::make_unique<XcbConnection>()),
          connection(*owned),
          cursor(connection),
          encoder(sink) {}
    // Runs before the members are destroyed, so the connection is still open here. The flush is
    // needed because xcb only queues the request.
    ~Pipeline() {
        if (damage != 0) {
            xcb_damage_destroy(connection.get(), damage);
            xcb_flush(connection.get());
        }
    }

    // Waits up to timeout and sets dirty when damage touches the display. It never clears dirty;
    // that is left to the copy in Run.
    Wake WaitForChange(std::chrono::milliseconds timeout, bool& dirty);

    // Members are built in this order and destroyed in reverse, so the cursor, encoder and image
    // go before the connection.
    const std::unique_ptr<XcbConnection> owned;  // first: everything below lives on it
    const XcbConnection& connection;
    CursorOverlay cursor;
    H264Encoder encoder;
    // The display's rectangle in root window coordinates, the same ones damage events use.
    ScreenRect area;
    // The size the encoder is set up with; it may differ from area, and the conversion scales
    // between the two.
    CodedSize coded;
    std::unique_ptr<ShmImage> image;
    xcb_damage_damage_t damage = 0;
    // Event numbers of extensions are handed out by the server, so they are looked up for each
    // connection.
    uint8_t damage_notify = 0;
    uint8_t screen_change_notify = 0;  // 0: RandR absent
    std::vector<uint8_t> scratch;
};

Wake X11ShmCapture::Pipeline::WaitForChange(std::chrono::milliseconds timeout, bool& dirty) {
    xcb_connection_t* c = connection.get();
    // A change already pending is waiting for its turn under the frame-rate limit: then the
    // whole timeout is waited out (still watching for a screen change), or the loop would spin.
    const bool pending = dirty;
    const SteadyClock::time_point deadline = SteadyClock::now() + timeout;
    while (true) {
        // Empties the queue before any sleep: xcb may already have read events from the socket,
        // and poll would not report those.
        while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
            // The top bit only marks events sent by another client, so it is masked off. Type 0 is
            // an error reply to an earlier unchecked request.
            const uint8_t type = event->response_type & 0x7F;
            if (type == 0) {
                CheckXcbError(reinterpret_cast<xcb_generic_error_t*>(event.release()), "X request");
            } else if (type == damage_notify) {
                const auto* notify = reinterpret_cast<xcb_damage_notify_event_t*>(event.get());
                // Damage is reported for the whole root window, so a change on another monitor is
                // filtered out here.
                const ScreenRect damaged{notify->area.x, notify->area.y, notify->area.width,
                                         notify->area.height};
                dirty = dirty || damaged.Intersects(area);
            } else if (screen_change_notify != 0 && type == screen_change_notify) {
                return Wake::kScreenChanged;
            }
        }
        // xcb_poll_for_event returns null both for an empty queue and for a broken connection, so
        // the connection is checked separately.
        connection.CheckAlive();
        if (dirty && !pending) {
            return Wake::kChanged;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        // The cast drops fractions, so less than a millisecond left counts as time out. With a
        // timeout of 0 the queue is still emptied once.
        if (left.count() <= 0) {
            return Wake::kTimeout;
        }
        // Sleeps until the socket has data or the time is up. The result is not needed, because
        // the loop looks at both the queue and the clock again.
        pollfd descriptor{xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&descriptor, 1, static_cast<int>(left.count()));
    }
}

X11ShmCapture::X11ShmCapture(CaptureSink* sink, VideoCaptureOptions options,
                             std::unique_ptr<XcbConnection> connection)
    : sink_(sink), first_connection_(std::move(connection)), options_(options) {
    CheckVideoCaptureRates(options.frame_rate, options.bit_rate);
}

X11ShmCapture::~X11ShmCapture() {
    Stop();
}

void X11ShmCapture::Start() {
    worker_.Start([this] {
        key_frame_request_.store(true);
        Run();
    });
}

void X11ShmCapture::Stop() {
    worker_.Stop();
}

// Leaves pipeline set only when every step succeeded; an exception on the way destroys the
// half-built one and leaves it null, so that Run tries again.
void X11ShmCapture::BuildPipeline(std::unique_ptr<Pipeline>& pipeline) {
    // The old pipeline goes first, so that its connection, image and encoder are not held
    // alongside the new ones.
    pipeline.reset();
    // Only the first build gets the connection passed to the constructor. Later builds, also after
    // a failed first one, move a null pointer and so open a new connection.
    auto built = std::make_unique<Pipeline>(sink_, std::move(first_connection_));
    const XcbConnection& connection = built->connection;
    xcb_connection_t* c = connection.get();
    RequireFastCaptureExtensions(connection);

    const std::vector<MonitorEntry> monitors = EnumerateMonitors(connection);
    std::optional<MonitorEntry> monitor;
    // The first build picks the display by index and remembers its name. Rebuilds go by name,
    // because indexes can shift when monitors are added or removed, and a missing display is an
    // error instead of a switch to another one.
    if (!device_name_.empty()) {
        monitor = FindMonitor(monitors, device_name_);
        if (!monitor) {
            throw std::runtime_error("selected display output is disconnected");
        }
    } else {
        if (options_.output_index >= monitors.size()) {
            throw std::runtime_error("selected display output no longer exists");
        }
        monitor = monitors[options_.output_index];
        device_name_ = monitor->device_name;
    }
    built->area = {monitor->left, monitor->top, monitor->width, monitor->height};
    built->coded = ComputeCodedSize(static_cast<uint32_t>(monitor->width),
                                    static_cast<uint32_t>(monitor->height));
    built->image = std::make_unique<ShmImage>(connection, monitor->width, monitor->height);

    // The DAMAGE extension expects a client to negotiate the version before its other requests.
    XcbPtr<xcb_damage_query_version_reply_t> version(
        xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    if (!version) {
        ThrowStepFailed("DamageQueryVersion", "error=no reply");
    }
    // The id is stored before the create request is checked, so the destructor also asks for its
    // destruction when creation fails.
    built->damage = xcb_generate_id(c);
    // At bounding box level the server reports again only when the damaged box grows, so Run has
    // to subtract the damage to keep events coming.
    CheckXcbError(
        xcb_request_check(c, xcb_damage_create_checked(c, built->damage, connection.root(),
                                                       XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX)),
        "DamageCreate");
    built->damage_notify =
        xcb_get_extension_data(c, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
    // Without RandR the number stays 0 and WaitForChange does not look for screen changes.
    if (connection.HasExtension(&xcb_randr_id)) {
        xcb_randr_select_input(c, connection.root(), XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
        built->screen_change_notify =
            xcb_get_extension_data(c, &xcb_randr_id)->first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY;
    }
    built->encoder.Configure({built->coded.width, built->coded.height, options_.frame_rate,
                              options_.bit_rate, options_.frame_rate});
    // A new encoder has no earlier picture to refer to, so its first one must be a key frame.
    key_frame_request_.store(true);
    pipeline = std::move(built);
    VideoLog("pipeline built OK, output=" + device_name_ + " (捕获+编码器就绪)");
}

void X11ShmCapture::Run() {
    // The wait for an idle display, also used as the pause after an error: 16 ms at 60 frames per
    // second, and no less than 5 ms at high rates.
    const auto wait_timeout = std::chrono::milliseconds(std::max(1000u / options_.frame_rate, 5u));
    const int64_t interval_micros = 1'000'000 / options_.frame_rate;
    SteadyClock::time_point window_start = SteadyClock::now();
    uint64_t window_frames = 0;
    std::unique_ptr<Pipeline> pipeline;
    bool dirty = false;  // the display changed since the last copy
    // 0 means that this pipeline has not encoded yet, which lifts the frame-rate limit for its
    // first picture.
    int64_t last_encode_micros = 0;

    while (true) {
        if (worker_.StopRequested()) {
            // The pipeline is null when the stop comes after a failed build or a reset; then there
            // is nothing to drain.
            if (pipeline) {
                try {
                    pipeline->encoder.Drain();
                } catch (const std::exception&) {
                    // stopping anyway
                }
            }
            return;
        }
        try {
            if (!pipeline) {
                BuildPipeline(pipeline);
                // A new pipeline sends the current screen without waiting for damage. This also
                // makes up for a change whose copy or encoding failed after dirty was cleared.
                dirty = true;
                last_encode_micros = 0;
            }
            std::chrono::milliseconds wait = wait_timeout;
            if (dirty) {
                // A change is waiting for its turn under the frame-rate limit. Rounded up: a
                // wait cut short would only come back before the turn.
                const int64_t due_micros =
                    last_encode_micros == 0
                        ? 0
                        : last_encode_micros + interval_micros - MonotonicMicros();
                // At 60 frames per second the interval is 16666 microseconds. If the last picture
                // was 10000 ago, 6666 are left, which rounds up to 7 ms. A turn already past gives
                // a negative value and is clamped to 0.
                wait = std::chrono::milliseconds(
                    std::clamp<int64_t>((due_micros + 999) / 1000, 0, 1000));
            }
            if (pipeline->WaitForChange(wait, dirty) == Wake::kScreenChanged) {
                pipeline.reset();  // rebuilt on the next turn, no log line
                continue;
            }
            Pipeline& p = *pipeline;
            // Only read here and taken just before encoding, so the request survives the early
            // exits and errors in between.
            const bool key_frame = key_frame_request_.load();
            if (!dirty && !key_frame) {
                dirty = p.cursor.Update(p.area);  // the pointer alone may have moved
            }
            if (!dirty && !key_frame) {
                // Logs the 1st, 101st, 201st idle turn and so on, to keep a still desktop from
                // filling the log.
                if (++timeout_count_ % 100 == 1) {
                    VideoLog("damage wait timeout x" + std::to_string(timeout_count_) +
                             " (桌面无像素更新,未出帧)");
                }
                continue;
            }
            const int64_t now = MonotonicMicros();
            // Key frames ignore the limit. A change that woke the wait early ends up here, and the
            // next turn waits out the remaining time with dirty set.
            if (!key_frame && last_encode_micros != 0 &&
                now - last_encode_micros < interval_micros) {
                continue;  // too soon: the change stays pending
            }
            ++window_frames;
            // Clear the damage before copying, so that changes during the copy show again.
            xcb_damage_subtract(p.connection.get(), p.damage, XCB_NONE, XCB_NONE);
            // Cleared together with the server's damage. Damage during the copy raises a new
            // event, and the next wait sets dirty again.
            dirty = false;
            p.cursor.Request();  // its reply comes back with the picture's: one round trip
            p.image->Capture(p.area);
            // The pointer is drawn into the copy in the shared image, at the display's own size,
            // so it is scaled along with the picture.
            p.cursor.Update(p.area);
            p.cursor.Draw(p.image->data(), p.image->stride(), p.area);
            ScaleBgraToI420(p.image->data(), p.image->stride(), p.area.width, p.area.height,
                            p.scratch, static_cast<int>(p.coded.width),
                            static_cast<int>(p.coded.height), p.encoder.BeginPicture());
            if (key_frame_request_.exchange(false)) {
                p.encoder.RequestKeyFrame();
            }
            // The timestamp was taken before the copy, and the same value starts the next
            // interval, so the time spent copying and encoding counts towards it.
            p.encoder.EncodePicture(now);
            last_encode_micros = now;
            if (!first_frame_logged_) {
                first_frame_logged_ = true;
                VideoLog("first frame encoded (视频出帧正常,VIDEO_CONFIG 应已发出)");
            }
            const auto elapsed_millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                                            SteadyClock::now() - window_start)
                                            .count();
            // Looked at only after an encoded picture, so an idle stretch lengthens the window and
            // lowers the figure. 150 frames in 5000 ms log as 30.
            if (elapsed_millis >= 5000) {
                VideoLog("capture fps=" + std::to_string(window_frames * 1000 /
                                                         static_cast<uint64_t>(elapsed_millis)));
                window_start = SteadyClock::now();
                window_frames = 0;
            }
        } catch (const std::exception& error) {
            VideoLog(std::string("pipeline error: ") + error.what() + " (将 ResetPipeline 重试)");
            // Dropping the pipeline makes the next turn rebuild from scratch. The pause keeps a
            // lasting error, such as an unplugged display, from spinning the loop, and a stop
            // request is noticed at the top.
            pipeline.reset();
            if (!worker_.StopRequested()) {
                worker_.WaitForStopFor(wait_timeout);
            }
        }
    }
}

// Opens a connection just for the question; failing to open one counts as no.
bool SupportsFastCapture() {
    try {
        const XcbConnection connection;
        return SupportsFastCapture(connection);
    } catch (const std::exception&) {
        return false;
    }
}

// Turns the exception of the shared check into a plain answer. It looks only at the extensions and
// copies nothing, unlike ProbeShmCapture.
bool SupportsFastCapture(const XcbConnection& connection) {
    try {
        RequireFastCaptureExtensions(connection);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Opens its own connection for the test. The catch here is for that step, since the overload it
// calls reports its failures through error.
bool ProbeShmCapture(const std::string& device_name, std::string& error) {
    try {
        const XcbConnection connection;
        return ProbeShmCapture(connection, device_name, error);
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    return false;
}

// Goes through the real steps once: find the display, copy it through shared memory and configure
// an encoder at its coded size. No picture is encoded. On failure error holds the reason; on
// success it is left as it was.
bool ProbeShmCapture(const XcbConnection& connection, const std::string& device_name,
                     std::string& error) {
    try {
        RequireFastCaptureExtensions(connection);
        const std::optional<MonitorEntry> monitor =
            FindMonitor(EnumerateMonitors(connection), device_name);
        if (!monitor) {
            error = "display not found by RandR";
            return false;
        }
        ShmImage image(connection, monitor->width, monitor->height);
        image.Capture({monitor->left, monitor->top, monitor->width, monitor->height});
        // Declared before the encoder, so that it outlives the encoder that points to it.
        NullSink sink;
        H264Encoder encoder(&sink);
        const CodedSize coded = ComputeCodedSize(static_cast<uint32_t>(monitor->width),
                                                 static_cast<uint32_t>(monitor->height));
        encoder.Configure({coded.width, coded.height, 60, 8'000'000, 60});
        return true;
    } catch (const std::exception& failure) {
        error = failure.what();
    } catch (...) {
        error = "unknown error";
    }
    return false;
}

}  // namespace nimbrel
