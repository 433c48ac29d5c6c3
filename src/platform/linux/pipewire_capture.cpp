/*
 * Receives the screen shared through the desktop portal as a PipeWire stream and feeds it to an
 * H.264 encoder. One worker thread owns the work: Run() builds a Pipeline, iterates the PipeWire
 * loop and encodes at most one picture per frame interval, key frame requests excepted. PipeWire's
 * callbacks run inside that iteration, so they share the Pipeline's fields with Run() without a
 * lock; they only store pictures and outcomes, and Run() acts on them afterwards. Other threads
 * reach the worker through the key frame flag and the wake event. Errors lead to a rebuilt
 * pipeline, while the end of sharing finishes the run.
 */
#include "platform/linux/pipewire_capture.h"

#include <libyuv/convert_argb.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/monotonic_clock.h"
#include "media/codec/h264_encoder.h"
#include "media/coded_size.h"
#include "media/media_log.h"
#include "platform/linux/bgra_to_i420.h"
#include "platform/linux/portal_session.h"
#include "platform/linux/stream_cursor.h"

namespace nimbrel {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Limits both the sizes offered to PipeWire and those accepted back in OnFormat, which keeps the
// int arithmetic on width * 4 far from overflow.
constexpr std::uint32_t kMaxSide = 16384;

pw_loop* NewLoop() {
    // pw_init must come before other PipeWire calls, and several captures may be constructed at
    // once, hence the once_flag.
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
    pw_loop* loop = pw_loop_new(nullptr);
    if (loop == nullptr) {
        throw std::runtime_error("pw_loop_new failed");
    }
    return loop;
}

bool IsRgbOrder(spa_video_format format) {
    return format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA;
}

// Copies a 4-byte-per-pixel picture into tightly packed BGRA rows.
void CopyToBgra(const std::uint8_t* source, int source_stride, spa_video_format format, int width,
                int height, std::uint8_t* bgra) {
    // libyuv names formats by their little-endian word, so its ABGR is R, G, B, A in memory and
    // its ARGB is the B, G, R, A wanted here.
    if (IsRgbOrder(format)) {
        libyuv::ABGRToARGB(source, source_stride, bgra, width * 4, width, height);
        return;
    }
    // Rows are copied one by one because the source may pad them: 1366 pixels take 5464 bytes, but
    // the stride can be larger.
    for (int row = 0; row < height; ++row) {
        std::memcpy(bgra + static_cast<std::size_t>(row) * width * 4,
                    source + static_cast<std::ptrdiff_t>(row) * source_stride,
                    static_cast<std::size_t>(width) * 4);
    }
}

}  // namespace

// One stream on one PipeWire connection, and the encoder fed from it; destroyed as a whole
// on any error, on the capture thread.
struct PipeWireCapture::Pipeline {
    Pipeline(CaptureSink* sink, pw_loop* loop, UniqueFd remote, std::uint32_t node_id,
             std::uint32_t frame_rate, bool cursor_metadata);
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Both run on the capture thread, called by the stream from within pw_loop_iterate.
    void OnFormat(const spa_pod* param);
    void OnProcess();

    const bool cursor_metadata;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    pw_registry* registry = nullptr;
    // Compared with removed registry ids to notice that the shared screen itself has gone.
    const std::uint32_t node_id;
    spa_hook core_listener{};
    spa_hook registry_listener{};
    spa_hook stream_listener{};
    std::string error;       // set by a callback: the pipeline is rebuilt
    std::string ended;       // set by a callback: the stream is over for good
    bool connected = false;  // the stream reached the paused or streaming state

    // Zero sizes mean that no format has been agreed yet; OnProcess takes no picture until then.
    spa_video_info_raw format{};
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> picture;  // the newest picture, BGRA, width * 4 per row
    bool has_picture = false;
    bool fresh = false;  // a picture or pointer change not encoded yet

    StreamCursor cursor;                    // used with cursor_metadata only
    std::vector<std::uint8_t> with_cursor;  // the picture with the pointer drawn

    H264Encoder encoder;
    // The encoder's picture size, derived from width and height in OnFormat. Run() compares it
    // with the size last configured.
    CodedSize coded;
    std::vector<std::uint8_t> scratch;
};

namespace {

// The listener's data is the pipeline's error string, not the pipeline. Only errors on the core
// object count as a broken connection; those of other objects are ignored here.
void OnCoreError(void* data, std::uint32_t id, int, int result, const char* message) {
    auto* self = static_cast<std::string*>(data);
    if (id == PW_ID_CORE) {
        *self = std::string("PipeWire connection error: ") + (message ? message : "") + " (" +
                spa_strerror(result) + ")";
    }
}

}  // namespace

PipeWireCapture::Pipeline::Pipeline(CaptureSink* sink, pw_loop* loop, UniqueFd remote,
                                    std::uint32_t node, std::uint32_t frame_rate,
                                    bool with_cursor_metadata)
    : cursor_metadata(with_cursor_metadata), node_id(node), encoder(sink) {
    // PipeWire keeps a pointer to the event table instead of copying it, so the tables are static
    // and shared by all pipelines.
    static const pw_core_events kCoreEvents = [] {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.error = OnCoreError;
        return events;
    }();
    static const pw_stream_events kStreamEvents = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = [](void* data, pw_stream_state, pw_stream_state state,
                                  const char* message) {
            // The portal's stream does not come back once it stopped; one that never got
            // going (the connection failed) is tried again.
            auto* self = static_cast<Pipeline*>(data);
            // Chosen before this event changes anything: a failure before the first paused or
            // streaming state goes to error and is retried, a later one goes to ended and is
            // final.
            std::string& outcome = self->connected ? self->ended : self->error;
            if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) {
                self->connected = true;
            } else if (state == PW_STREAM_STATE_ERROR) {
                outcome = std::string("PipeWire stream error: ") + (message ? message : "");
            } else if (state == PW_STREAM_STATE_UNCONNECTED && outcome.empty()) {
                // An error is often followed by the unconnected state; the message already stored
                // says more and is kept.
                outcome = "PipeWire stream ended";
            }
        };
        events.param_changed = [](void* data, std::uint32_t id, const spa_pod* param) {
            // A null param means the format was cleared. The old size then stays until the next
            // format arrives.
            if (id == SPA_PARAM_Format && param != nullptr) {
                static_cast<Pipeline*>(data)->OnFormat(param);
            }
        };
        events.process = [](void* data) { static_cast<Pipeline*>(data)->OnProcess(); };
        return events;
    }();

    context = pw_context_new(loop, nullptr, 0);
    if (context == nullptr) {
        throw std::runtime_error("pw_context_new failed");
    }
    // PipeWire takes over the descriptor and closes it itself, also on failure, so ownership is
    // released here.
    core = pw_context_connect_fd(context, remote.Release(), nullptr, 0);
    if (core == nullptr) {
        throw std::runtime_error("pw_context_connect_fd failed");
    }
    pw_core_add_listener(core, &core_listener, &kCoreEvents, &error);
    // The screen's node going away is the desktop ending the sharing; the stream itself
    // would only wait for another node.
    static const pw_registry_events kRegistryEvents = [] {
        pw_registry_events events{};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global_remove = [](void* data, std::uint32_t id) {
            auto* self = static_cast<Pipeline*>(data);
            if (id == self->node_id && self->ended.empty()) {
                self->ended = "the screen's PipeWire node was removed";
            }
        };
        return events;
    }();
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    if (registry == nullptr) {
        throw std::runtime_error("pw_core_get_registry failed");
    }
    // Removals are reported for every global object on the connection, hence the comparison with
    // node_id in the callback.
    pw_registry_add_listener(registry, &registry_listener, &kRegistryEvents, this);
    stream = pw_stream_new(core, "Quillora screen",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                             "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (stream == nullptr) {
        throw std::runtime_error("pw_stream_new failed");
    }
    // The listener is attached before connecting so that no early state or format event is missed.
    pw_stream_add_listener(stream, &stream_listener, &kStreamEvents, this);

    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    spa_rectangle default_size{1920, 1080};
    spa_rectangle min_size{1, 1};
    spa_rectangle max_size{kMaxSide, kMaxSide};
    // A rate of 0/1 stands for a variable frame rate: pictures come when the screen changes. The
    // maximum rate below then asks the producer not to exceed frame_rate.
    spa_fraction no_rate{0, 1};
    spa_fraction default_rate{frame_rate, 1};
    spa_fraction min_rate{1, 1};
    spa_fraction max_rate{frame_rate, 1};
    // In an enum choice the first value is the default and the alternatives follow, so BGRx
    // appears twice and five values describe four formats. All four have 4 bytes per pixel, which
    // the copying relies on.
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&default_size, &min_size, &max_size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&no_rate), SPA_FORMAT_VIDEO_maxFramerate,
        SPA_POD_CHOICE_RANGE_Fraction(&default_rate, &min_rate, &max_rate)))};
    // MAP_BUFFERS makes the picture memory readable through data.data. Without the RT_PROCESS
    // flag, process is called from the loop rather than from a realtime thread; OnProcess depends
    // on this, as it touches fields without locking.
    if (pw_stream_connect(
            stream, PW_DIRECTION_INPUT, node,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
            params, 1) < 0) {
        throw std::runtime_error("pw_stream_connect failed");
    }
}

PipeWireCapture::Pipeline::~Pipeline() {
    // Taken down in the reverse order of creation: stream and registry are proxies on the core,
    // and the core belongs to the context. The strings and other fields are still alive here
    // should a callback fire during the teardown.
    if (stream != nullptr) {
        pw_stream_destroy(stream);
    }
    if (registry != nullptr) {
        spa_hook_remove(&registry_listener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    }
    if (core != nullptr) {
        pw_core_disconnect(core);
    }
    if (context != nullptr) {
        pw_context_destroy(context);
    }
}

// Checks the negotiated format, resizes the picture store and answers with the buffers and
// metadata wanted. It cannot throw through PipeWire's C code for a bad format, so it records an
// error that Run() turns into a rebuild.
void PipeWireCapture::Pipeline::OnFormat(const spa_pod* param) {
    std::uint32_t media_type = 0;
    std::uint32_t media_subtype = 0;
    spa_video_info_raw raw{};
    if (spa_format_parse(param, &media_type, &media_subtype) < 0 ||
        media_type != SPA_MEDIA_TYPE_video || media_subtype != SPA_MEDIA_SUBTYPE_raw ||
        spa_format_video_raw_parse(param, &raw) < 0) {
        error = "PipeWire offered an unusable format";
        return;
    }
    if (raw.size.width < 2 || raw.size.height < 2 || raw.size.width > kMaxSide ||
        raw.size.height > kMaxSide) {
        error = "PipeWire offered an unusable picture size";
        return;
    }
    format = raw;
    width = static_cast<int>(raw.size.width);
    height = static_cast<int>(raw.size.height);
    // 1920x1080 takes 8,294,400 bytes. The first factor is widened so that the product is computed
    // as size_t.
    picture.assign(static_cast<std::size_t>(width) * height * 4, 0);
    // The store now holds only zeros; clearing the flag keeps Run() from encoding that as a black
    // picture before the first buffer of the new size.
    has_picture = false;
    VideoLog("PipeWire format " + std::to_string(width) + "x" + std::to_string(height) +
             " format=" + std::to_string(raw.format));

    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_pod* params[2];
    std::uint32_t count = 0;
    // Shared memory only: the picture is read by the processor.
    params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    // Without this request the producer attaches no pointer data to the buffers, and cursor.Take()
    // would have nothing to read.
    if (cursor_metadata) {
        params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
            SPA_POD_Int(static_cast<int>(StreamCursor::kMetaSize))));
    }
    // Buffers are allocated only after this answer to the format; the pods in the local array need
    // to live no longer than the call.
    pw_stream_update_params(stream, params, count);

    // Run() sees the changed value and configures the encoder again before the next picture.
    coded = ComputeCodedSize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
}

void PipeWireCapture::Pipeline::OnProcess() {
    // Only the newest picture matters; older ones go back at once.
    pw_buffer* newest = nullptr;
    // Each dequeued buffer must be queued again or the producer runs out. With three waiting, the
    // first two go back unread and the third is kept.
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream)) {
        if (newest != nullptr) {
            pw_stream_queue_buffer(stream, newest);
        }
        newest = buffer;
    }
    if (newest == nullptr) {
        return;
    }
    spa_buffer* buffer = newest->buffer;
    // Read before the picture is judged: when only the pointer moved, the buffer may carry no
    // pixels, yet the last picture has to be encoded again with the pointer in its new place.
    if (cursor_metadata && cursor.Take(buffer)) {
        fresh = true;
    }
    // The accepted formats are packed, so the whole picture lies in the first data block.
    const spa_data& data = buffer->datas[0];
    const bool usable = width > 0 && data.data != nullptr && data.chunk != nullptr &&
                        data.chunk->size > 0 && (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) == 0;
    if (usable) {
        const int stride = data.chunk->stride != 0 ? data.chunk->stride : width * 4;
        // The last row needs only its pixels, not its padding. For 1920x1080 with a stride of 7744
        // that is 7744 * 1079 + 7680 = 8,363,456 bytes.
        const std::size_t needed = static_cast<std::size_t>(data.chunk->offset) +
                                   static_cast<std::size_t>(stride) * (height - 1) +
                                   static_cast<std::size_t>(width) * 4;
        // A stride that is negative or shorter than a row, or a picture reaching past the mapped
        // memory, is dropped; the previous picture stays current.
        if (stride >= width * 4 && needed <= data.maxsize) {
            CopyToBgra(static_cast<const std::uint8_t*>(data.data) + data.chunk->offset, stride,
                       format.format, width, height, picture.data());
            has_picture = true;
            fresh = true;
        }
    }
    // Only after the copy, because the producer may overwrite the memory as soon as it has the
    // buffer back.
    pw_stream_queue_buffer(stream, newest);
}

// The comma expression checks the rates before the options are stored, and Run() divides by
// frame_rate. The wake event has an empty callback: signalling it merely ends a wait in the loop.
// It is created on loop_, so loop_ has to be initialised first. Capturing begins with Start(), not
// here.
PipeWireCapture::PipeWireCapture(CaptureSink* sink, std::shared_ptr<PortalSession> portal,
                                 VideoCaptureOptions options,
                                 std::function<void()> on_sharing_ended)
    : sink_(sink),
      portal_(std::move(portal)),
      options_((CheckVideoCaptureRates(options.frame_rate, options.bit_rate), options)),
      on_sharing_ended_(std::move(on_sharing_ended)),
      loop_(NewLoop()),
      wake_event_(pw_loop_add_event(
          loop_.get(), [](void*, std::uint64_t) {}, nullptr)),
      worker_("capture is already running", [this] { Wake(); }) {}

PipeWireCapture::~PipeWireCapture() {
    // The worker's thread iterates loop_, so it has to be stopped before the members are
    // destroyed.
    Stop();
}

void PipeWireCapture::LoopDeleter::operator()(pw_loop* loop) const {
    pw_loop_destroy(loop);
}

void PipeWireCapture::Start() {
    worker_.Start([this] {
        // Set on every start, so that a restarted capture asks its encoder for a key frame with
        // the first picture.
        key_frame_request_.store(true);
        // A loop must be entered and left on the thread that iterates it, so both calls are made
        // inside the worker.
        pw_loop_enter(loop_.get());
        Run();
        pw_loop_leave(loop_.get());
    });
}

void PipeWireCapture::Stop() {
    worker_.Stop();
}

void PipeWireCapture::RequestKeyFrame() {
    // Stored before the wake-up so that the woken loop finds it. Without a picture yet, the
    // request stays pending until one arrives.
    key_frame_request_.store(true);
    Wake();
}

void PipeWireCapture::Wake() {
    // Signalling an event is one of the few loop calls allowed from another thread.
    pw_loop_signal_event(loop_.get(), wake_event_);
}

// Each round waits in the loop, looks at what the callbacks left behind and encodes at most one
// picture. It returns when a stop is requested or sharing ends; exceptions within a round cost
// only the current pipeline.
void PipeWireCapture::Run() {
    // One frame interval but at least 5 ms: 33 ms at 30 fps, while 240 fps would give 4 and is
    // raised to 5. This keeps a lasting failure from spinning.
    const auto retry_wait = std::chrono::milliseconds(std::max(1000u / options_.frame_rate, 5u));
    const std::int64_t interval_micros = 1'000'000 / options_.frame_rate;
    SteadyClock::time_point window_start = SteadyClock::now();
    std::uint64_t window_frames = 0;
    std::unique_ptr<Pipeline> pipeline;
    // Zero means that this pipeline has encoded nothing yet, so its first picture is not held
    // back.
    std::int64_t last_encode_micros = 0;
    CodedSize configured;
    bool sharing_ended = false;

    while (!worker_.StopRequested()) {
        if (portal_->closed()) {
            VideoLog("screen sharing ended: the portal closed the session");
            sharing_ended = true;
            break;
        }
        try {
            // Built on the first round and again after an error. Each build opens its own PipeWire
            // remote, since the previous descriptor was given away.
            if (!pipeline) {
                pipeline = std::make_unique<Pipeline>(
                    sink_, loop_.get(), portal_->OpenPipeWireRemote(), portal_->node_id(),
                    options_.frame_rate, portal_->cursor_mode() == PortalCursorMode::kMetadata);
                // The new encoder knows nothing of the old one's settings; an empty size forces
                // Configure() before its first picture.
                last_encode_micros = 0;
                configured = {};
                VideoLog("pipeline built OK, PipeWire node " + std::to_string(portal_->node_id()) +
                         " (捕获+编码器就绪)");
            }
            Pipeline& p = *pipeline;
            // Up to one second when nothing waits; until its turn when a picture does.
            int wait_millis = 1000;
            if (p.fresh && last_encode_micros != 0) {
                const std::int64_t due_micros =
                    last_encode_micros + interval_micros - MonotonicMicros();
                // Rounded up so that the loop does not wake just short of the due time. At 30 fps,
                // 10,000 µs after the last picture, 23,333 µs remain and the wait is 24 ms; an
                // overdue picture gives 0.
                wait_millis =
                    static_cast<int>(std::clamp<std::int64_t>((due_micros + 999) / 1000, 0, 1000));
            } else if (p.fresh) {
                wait_millis = 0;
            }
            // Only with a picture at hand; otherwise a pending request would make the loop spin
            // until the first one arrives.
            if (key_frame_request_.load() && p.has_picture) {
                wait_millis = 0;
            }
            // The stream, core and registry callbacks run in here, so the fields of p may change
            // across this call.
            pw_loop_iterate(loop_.get(), wait_millis);
            // Tested before error because an ended stream must not be retried.
            if (!p.ended.empty()) {
                VideoLog("screen sharing ended: " + p.ended);
                sharing_ended = true;
                break;
            }
            if (!p.error.empty()) {
                // Thrown here, outside the callbacks, so that the pipeline is destroyed by the
                // handler below and not while PipeWire is still calling into it.
                throw std::runtime_error(p.error);
            }
            // Read again, since a request may be what ended the wait. It lets a still screen be
            // encoded once more and also skips the frame interval below.
            const bool key_frame = key_frame_request_.load();
            if (!p.has_picture || (!p.fresh && !key_frame)) {
                continue;
            }
            const std::int64_t now = MonotonicMicros();
            if (!key_frame && last_encode_micros != 0 &&
                now - last_encode_micros < interval_micros) {
                continue;  // too soon: the picture stays pending
            }
            if (!(configured == p.coded)) {
                p.encoder.Configure({p.coded.width, p.coded.height, options_.frame_rate,
                                     options_.bit_rate, options_.frame_rate});
                portal_->NoteStreamSize(p.width, p.height);
                configured = p.coded;
            }
            const std::uint8_t* bgra = p.picture.data();
            if (p.cursor.visible()) {
                // The pointer is drawn on a copy so that picture stays without it; otherwise each
                // move would leave a trail until the next picture.
                p.with_cursor = p.picture;
                p.cursor.Draw(p.with_cursor.data(), p.width, p.height);
                bgra = p.with_cursor.data();
            }
            // Scales to the coded size and writes straight into the encoder's input picture, which
            // EncodePicture() then submits.
            ScaleBgraToI420(bgra, p.width * 4, p.width, p.height, p.scratch,
                            static_cast<int>(p.coded.width), static_cast<int>(p.coded.height),
                            p.encoder.BeginPicture());
            p.fresh = false;
            // Exchange takes the request and clears it in one step; one that arrives later stays
            // set for the next round.
            if (key_frame_request_.exchange(false)) {
                p.encoder.RequestKeyFrame();
            }
            p.encoder.EncodePicture(now);
            // The time from before the encoding is kept, so the spacing runs from start to start
            // and encoding time does not lower the rate.
            last_encode_micros = now;
            ++window_frames;
            if (!first_frame_logged_) {
                first_frame_logged_ = true;
                VideoLog("first frame encoded (视频出帧正常,VIDEO_CONFIG 应已发出)");
            }
            const auto elapsed_millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                                            SteadyClock::now() - window_start)
                                            .count();
            // Only checked after an encoded picture, so a still screen stretches the window: 150
            // pictures in 5000 ms log 30, but 10 in 20,000 ms log 0.
            if (elapsed_millis >= 5000) {
                VideoLog("capture fps=" +
                         std::to_string(window_frames * 1000 /
                                        static_cast<std::uint64_t>(elapsed_millis)));
                window_start = SteadyClock::now();
                window_frames = 0;
            }
        } catch (const std::exception& error) {
            VideoLog(std::string("pipeline error: ") + error.what() + " (将 ResetPipeline 重试)");
            pipeline.reset();
            // The wait ends early on a stop request, so stopping is not delayed by a failing
            // pipeline.
            if (!worker_.StopRequested()) {
                worker_.WaitForStopFor(retry_wait);
            }
        }
    }
    if (pipeline) {
        try {
            pipeline->encoder.Drain();
        } catch (const std::exception&) {
            // stopping anyway
        }
        // Ends the stream before the callback below and while the loop is still entered.
        pipeline.reset();
    }
    // Reached on the capture thread as the last step, and only when the sharing ended by itself; a
    // plain Stop() does not report it.
    if (sharing_ended && on_sharing_ended_) {
        on_sharing_ended_();
    }
}

}  // namespace nimbrel
