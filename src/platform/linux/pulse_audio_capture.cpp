#include "platform/linux/pulse_audio_capture.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "base/monotonic_clock.h"
#include "media/capture_worker.h"
#include "media/codec/aac_encoder.h"
#include "media/monotonic_audio_sink.h"
#include "platform/linux/pulse_handles.h"

namespace nimbrel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRetryDelay = std::chrono::milliseconds(500);
// A server that accepts the connection but never answers is given up after this.
constexpr auto kSetupTimeout = std::chrono::seconds(5);
constexpr pa_usec_t kFragmentUs = 10'000;

enum class Drain : uint8_t { kNo = 0, kYes = 1 };

}  // namespace

// Everything below runs on the audio thread, except the constructor, the destructor,
// Start, Stop and the wake-up that Stop sends to the mainloop.
class PulseAudioCapture::Impl {
  public:
    Impl(CaptureSink* sink, std::string server)
        : monotonic_sink_(sink),
          server_(std::move(server)),
          mainloop_(pa_mainloop_new()),
          worker_("audio capture is already running",
                  [this] { pa_mainloop_wakeup(mainloop_.get()); }) {
        if (!mainloop_) {
            throw std::runtime_error("pa_mainloop_new failed");
        }
    }

    void Start() {
        worker_.Start([this] { Run(); });
    }
    void Stop() { worker_.Stop(); }

  private:
    // What the lookup of the default sink found.
    struct SinkLookup {
        std::string default_sink;
        bool found = false;
        uint32_t index = PA_INVALID_INDEX;
        std::string monitor;
        pa_sample_spec spec{};
        pa_channel_map map{};
    };

    void Run();
    bool Connect();
    void CaptureWhileConnected();
    bool Open();
    void Close(Drain drain);
    void ReadChunks();
    int64_t CaptureTimeOfReadIndex(size_t pending_bytes) const;

    bool ContextGood() const {
        return context_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get()));
    }
    // Runs the mainloop until `done` holds, a stop is requested or the deadline passes;
    // sleeps in poll in between. Returns done().
    template <typename Done>
    bool IterateUntil(Done done, std::optional<Clock::time_point> deadline = std::nullopt);
    // Waits for a query to finish; false when it failed, was cut short or was null.
    bool Await(pa_operation* operation);

    static void OnSubscribe(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                            void* self);
    static void OnServerInfo(pa_context*, const pa_server_info* info, void* self);
    static void OnServerChanged(pa_context*, const pa_server_info* info, void* self);
    static void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self);
    static void OnStreamState(pa_stream* stream, void* self);
    static void OnReadable(pa_stream*, size_t, void* self) {
        static_cast<Impl*>(self)->ReadChunks();
    }
    static void OnOverflow(pa_stream*, void* self) {
        static_cast<Impl*>(self)->next_chunk_broken_ = true;
    }

    MonotonicAudioSink monotonic_sink_;
    const std::string server_;
    PaMainloopPtr mainloop_;  // driven only by the audio thread; woken by Stop

    // Audio-thread state.
    PaContextPtr context_;
    PaStreamPtr stream_;
    std::unique_ptr<AacEncoder> encoder_;
    SinkLookup lookup_;
    std::string sink_name_;  // the sink being recorded; empty when none
    uint32_t sink_index_ = PA_INVALID_INDEX;
    PcmFormat format_{};
    uint32_t frame_bytes_ = 0;
    int64_t last_chunk_pts_ = 0;
    bool next_chunk_broken_ = false;
    // Set by server callbacks, read by the loops.
    bool default_changed_ = false;
    bool sink_vanished_ = false;
    bool sink_appeared_ = false;
    bool stream_failed_ = false;

    CaptureWorker worker_;  // last: its thread uses everything above
};

void PulseAudioCapture::Impl::Run() {
    while (!worker_.StopRequested()) {
        try {
            if (Connect()) {
                CaptureWhileConnected();
            }
        } catch (const std::exception&) {
            // a failed mainloop turn or encoder set-up: start over after the pause below
        }
        Close(Drain::kNo);
        context_.reset();
        if (!worker_.StopRequested()) {
            worker_.WaitForStopFor(kRetryDelay);
        }
    }
}

bool PulseAudioCapture::Impl::Connect() {
    context_.reset(pa_context_new(pa_mainloop_get_api(mainloop_.get()), "Quillora"));
    if (!context_) {
        return false;
    }
    pa_context_set_subscribe_callback(context_.get(), &Impl::OnSubscribe, this);
    // Never start a server of our own: the user's session owns it.
    if (pa_context_connect(context_.get(), server_.empty() ? nullptr : server_.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return false;
    }
    const bool ready = IterateUntil(
        [this] {
            const pa_context_state_t state = pa_context_get_state(context_.get());
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        Clock::now() + kSetupTimeout);
    if (!ready || pa_context_get_state(context_.get()) != PA_CONTEXT_READY) {
        return false;
    }
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER |
                                                          PA_SUBSCRIPTION_MASK_SINK);
    return Await(pa_context_subscribe(context_.get(), mask, nullptr, nullptr));
}

void PulseAudioCapture::Impl::CaptureWhileConnected() {
    while (!worker_.StopRequested() && ContextGood()) {
        if (!Open()) {
            Close(Drain::kNo);
            // No default sink (or it went away while opening): look again when a sink or
            // the default appears, at the latest after the retry delay.
            IterateUntil([this] { return sink_appeared_ || !ContextGood(); },
                         Clock::now() + kRetryDelay);
            continue;
        }
        IterateUntil([this] {
            return default_changed_ || sink_vanished_ || stream_failed_ || !ContextGood();
        });
        // A change of default or a stop ends the stream cleanly: what the encoder holds is
        // still sound and goes out. A failed stream or server is dropped as it is.
        Close(stream_failed_ || !ContextGood() ? Drain::kNo : Drain::kYes);
    }
}

bool PulseAudioCapture::Impl::Open() {
    default_changed_ = sink_vanished_ = sink_appeared_ = stream_failed_ = false;
    lookup_ = SinkLookup{};
    if (!Await(pa_context_get_server_info(context_.get(), &Impl::OnServerInfo, this)) ||
        lookup_.default_sink.empty()) {
        return false;
    }
    sink_name_ = lookup_.default_sink;
    if (!Await(pa_context_get_sink_info_by_name(context_.get(), sink_name_.c_str(),
                                                &Impl::OnSinkInfo, this)) ||
        !lookup_.found || lookup_.monitor.empty()) {
        return false;
    }
    sink_index_ = lookup_.index;

    // Float samples at the sink's own rate and channels: the server does not resample,
    // the encoder does.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, lookup_.spec.rate, lookup_.spec.channels};
    const pa_channel_map* map = pa_channel_map_valid(&lookup_.map) != 0 ? &lookup_.map : nullptr;
    stream_.reset(pa_stream_new(context_.get(), "Quillora system audio", &spec, map));
    if (!stream_) {
        return false;
    }
    format_ = PcmFormat{spec.rate, static_cast<uint16_t>(spec.channels), PcmSampleFormat::kF32};
    frame_bytes_ = BytesPerPcmFrame(format_);
    encoder_ = std::make_unique<AacEncoder>(&monotonic_sink_);
    encoder_->Configure(format_, AudioEncoderSettings{});  // a fresh AudioConfig per stream
    next_chunk_broken_ = false;

    pa_stream_set_state_callback(stream_.get(), &Impl::OnStreamState, this);
    pa_stream_set_read_callback(stream_.get(), &Impl::OnReadable, this);
    pa_stream_set_overflow_callback(stream_.get(), &Impl::OnOverflow, this);
    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes);  // server defaults ...
    attributes.fragsize =
        static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUs, &spec));  // ... but 10 ms
    // DONT_MOVE: if the monitor goes away the stream fails instead of being moved to
    // another source, which could be a microphone.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                       PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_record(stream_.get(), lookup_.monitor.c_str(), &attributes, flags) < 0) {
        return false;
    }
    IterateUntil(
        [this] {
            return pa_stream_get_state(stream_.get()) != PA_STREAM_CREATING || stream_failed_;
        },
        Clock::now() + kSetupTimeout);
    return pa_stream_get_state(stream_.get()) == PA_STREAM_READY;
}

void PulseAudioCapture::Impl::Close(Drain drain) {
    stream_.reset();
    if (encoder_ && drain == Drain::kYes) {
        try {
            encoder_->Drain();
        } catch (const std::exception&) {
            // the rest of a stream that is ending anyway
        }
    }
    encoder_.reset();
    sink_name_.clear();
    sink_index_ = PA_INVALID_INDEX;
}

void PulseAudioCapture::Impl::ReadChunks() {
    while (stream_ && !stream_failed_) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream_.get(), &data, &bytes) < 0) {
            stream_failed_ = true;
            return;
        }
        if (bytes == 0) {
            return;
        }
        // The capture time of the chunk's first sample, strictly after the previous one.
        int64_t pts = CaptureTimeOfReadIndex(bytes);
        if (last_chunk_pts_ != 0 && pts <= last_chunk_pts_) {
            pts = last_chunk_pts_ + 1;
        }
        last_chunk_pts_ = pts;
        // No data with a length is a hole in the stream: it is sent as silence that long.
        const PcmChunk chunk{
            static_cast<const uint8_t*>(data), bytes / frame_bytes_, pts,
            data != nullptr ? PcmSilence::kData : PcmSilence::kSilent,
            next_chunk_broken_ ? PcmContinuity::kBroken : PcmContinuity::kContinuous};
        next_chunk_broken_ = false;
        try {
            encoder_->PushPcm(chunk);
        } catch (const std::exception&) {
            stream_failed_ = true;  // reopened at once with a fresh encoder
        }
        if (pa_stream_drop(stream_.get()) < 0) {
            stream_failed_ = true;
        }
    }
}

int64_t PulseAudioCapture::Impl::CaptureTimeOfReadIndex(size_t pending_bytes) const {
    const int64_t now = MonotonicMicros();
    // For a record stream the latency is how long ago the sample at the read index was
    // captured.
    pa_usec_t latency_us = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_.get(), &latency_us, &negative) == 0) {
        return negative != 0 ? now : now - static_cast<int64_t>(latency_us);
    }
    // No timing yet: assume what is pending was captured back to back up to now.
    return now - static_cast<int64_t>(
                     pa_bytes_to_usec(pending_bytes, pa_stream_get_sample_spec(stream_.get())));
}

template <typename Done>
bool PulseAudioCapture::Impl::IterateUntil(Done done, std::optional<Clock::time_point> deadline) {
    while (!worker_.StopRequested() && !done()) {
        int timeout_us = -1;
        if (deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                break;
            }
            timeout_us = static_cast<int>(left.count());
        }
        pa_mainloop* mainloop = mainloop_.get();
        if (pa_mainloop_prepare(mainloop, timeout_us) < 0 || pa_mainloop_poll(mainloop) < 0 ||
            pa_mainloop_dispatch(mainloop) < 0) {
            throw std::runtime_error("pa_mainloop_iterate failed");
        }
    }
    return done();
}

bool PulseAudioCapture::Impl::Await(pa_operation* raw) {
    PaOperationPtr operation(raw);
    if (!operation) {
        return false;
    }
    IterateUntil(
        [&] { return pa_operation_get_state(raw) != PA_OPERATION_RUNNING || !ContextGood(); });
    if (pa_operation_get_state(raw) == PA_OPERATION_RUNNING) {
        pa_operation_cancel(raw);  // its callback must not run later
        return false;
    }
    return pa_operation_get_state(raw) == PA_OPERATION_DONE;
}

void PulseAudioCapture::Impl::OnSubscribe(pa_context* context, pa_subscription_event_type_t type,
                                          uint32_t index, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto event = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        // The default sink may have changed; ask which it is now.
        PaOperationPtr(pa_context_get_server_info(context, &Impl::OnServerChanged, self));
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
        if (event == PA_SUBSCRIPTION_EVENT_REMOVE && index == impl->sink_index_) {
            impl->sink_vanished_ = true;
        } else if (event == PA_SUBSCRIPTION_EVENT_NEW) {
            impl->sink_appeared_ = true;
        }
    }
}

void PulseAudioCapture::Impl::OnServerInfo(pa_context*, const pa_server_info* info, void* self) {
    if (info != nullptr && info->default_sink_name != nullptr) {
        static_cast<Impl*>(self)->lookup_.default_sink = info->default_sink_name;
    }
}

void PulseAudioCapture::Impl::OnServerChanged(pa_context*, const pa_server_info* info, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const std::string default_sink =
        info != nullptr && info->default_sink_name != nullptr ? info->default_sink_name : "";
    if (impl->sink_name_.empty()) {
        impl->sink_appeared_ = impl->sink_appeared_ || !default_sink.empty();
    } else if (default_sink != impl->sink_name_) {
        impl->default_changed_ = true;
    }
}

void PulseAudioCapture::Impl::OnSinkInfo(pa_context*, const pa_sink_info* info, int eol,
                                         void* self) {
    if (eol != 0 || info == nullptr) {
        return;
    }
    SinkLookup& lookup = static_cast<Impl*>(self)->lookup_;
    lookup.found = true;
    lookup.index = info->index;
    lookup.monitor = info->monitor_source_name != nullptr ? info->monitor_source_name : "";
    lookup.spec = info->sample_spec;
    lookup.map = info->channel_map;
}

void PulseAudioCapture::Impl::OnStreamState(pa_stream* stream, void* self) {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        static_cast<Impl*>(self)->stream_failed_ = true;
    }
}

PulseAudioCapture::PulseAudioCapture(CaptureSink* sink, std::string server)
    : impl_(std::make_unique<Impl>(sink, std::move(server))) {}

PulseAudioCapture::~PulseAudioCapture() {
    impl_->Stop();
}

void PulseAudioCapture::Start() {
    impl_->Start();
}

void PulseAudioCapture::Stop() {
    impl_->Stop();
}

}  // namespace nimbrel
