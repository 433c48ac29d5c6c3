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

enum class Drain : uint8_t { No = 0, Yes = 1 };

}  // namespace

// Everything below runs on the audio thread, except the constructor, the destructor,
// Start, Stop and the wake-up that Stop sends to the mainloop.
class PulseAudioCapture::Impl {
  public:
    Impl(CaptureSink* sink, std::string server)
        : monotonicSink_(sink),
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
        std::string defaultSink;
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
    int64_t CaptureTimeOfReadIndex(size_t pendingBytes) const;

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
        static_cast<Impl*>(self)->nextChunkBroken_ = true;
    }

    MonotonicAudioSink monotonicSink_;
    const std::string server_;
    PaMainloopPtr mainloop_;  // driven only by the audio thread; woken by Stop

    // Audio-thread state.
    PaContextPtr context_;
    PaStreamPtr stream_;
    std::unique_ptr<AacEncoder> encoder_;
    SinkLookup lookup_;
    std::string sinkName_;  // the sink being recorded; empty when none
    uint32_t sinkIndex_ = PA_INVALID_INDEX;
    PcmFormat format_{};
    uint32_t frameBytes_ = 0;
    int64_t lastChunkPts_ = 0;
    bool nextChunkBroken_ = false;
    // Set by server callbacks, read by the loops.
    bool defaultChanged_ = false;
    bool sinkVanished_ = false;
    bool sinkAppeared_ = false;
    bool streamFailed_ = false;

    CaptureWorker worker_;  // last: its thread uses everything above
};

void PulseAudioCapture::Impl::Run() {
    while (!worker_.stopRequested()) {
        try {
            if (Connect()) {
                CaptureWhileConnected();
            }
        } catch (const std::exception&) {
            // a failed mainloop turn or encoder set-up: start over after the pause below
        }
        Close(Drain::No);
        context_.reset();
        if (!worker_.stopRequested()) {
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
    while (!worker_.stopRequested() && ContextGood()) {
        if (!Open()) {
            Close(Drain::No);
            // No default sink (or it went away while opening): look again when a sink or
            // the default appears, at the latest after the retry delay.
            IterateUntil([this] { return sinkAppeared_ || !ContextGood(); },
                         Clock::now() + kRetryDelay);
            continue;
        }
        IterateUntil(
            [this] { return defaultChanged_ || sinkVanished_ || streamFailed_ || !ContextGood(); });
        // A change of default or a stop ends the stream cleanly: what the encoder holds is
        // still sound and goes out. A failed stream or server is dropped as it is.
        Close(streamFailed_ || !ContextGood() ? Drain::No : Drain::Yes);
    }
}

bool PulseAudioCapture::Impl::Open() {
    defaultChanged_ = sinkVanished_ = sinkAppeared_ = streamFailed_ = false;
    lookup_ = SinkLookup{};
    if (!Await(pa_context_get_server_info(context_.get(), &Impl::OnServerInfo, this)) ||
        lookup_.defaultSink.empty()) {
        return false;
    }
    sinkName_ = lookup_.defaultSink;
    if (!Await(pa_context_get_sink_info_by_name(context_.get(), sinkName_.c_str(),
                                                &Impl::OnSinkInfo, this)) ||
        !lookup_.found || lookup_.monitor.empty()) {
        return false;
    }
    sinkIndex_ = lookup_.index;

    // Float samples at the sink's own rate and channels: the server does not resample,
    // the encoder does.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, lookup_.spec.rate, lookup_.spec.channels};
    const pa_channel_map* map = pa_channel_map_valid(&lookup_.map) != 0 ? &lookup_.map : nullptr;
    stream_.reset(pa_stream_new(context_.get(), "Quillora system audio", &spec, map));
    if (!stream_) {
        return false;
    }
    format_ = PcmFormat{spec.rate, static_cast<uint16_t>(spec.channels), PcmSampleFormat::F32};
    frameBytes_ = BytesPerPcmFrame(format_);
    encoder_ = std::make_unique<AacEncoder>(&monotonicSink_);
    encoder_->Configure(format_, AudioEncoderSettings{});  // a fresh AudioConfig per stream
    nextChunkBroken_ = false;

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
            return pa_stream_get_state(stream_.get()) != PA_STREAM_CREATING || streamFailed_;
        },
        Clock::now() + kSetupTimeout);
    return pa_stream_get_state(stream_.get()) == PA_STREAM_READY;
}

void PulseAudioCapture::Impl::Close(Drain drain) {
    stream_.reset();
    if (encoder_ && drain == Drain::Yes) {
        try {
            encoder_->Drain();
        } catch (const std::exception&) {
            // the rest of a stream that is ending anyway
        }
    }
    encoder_.reset();
    sinkName_.clear();
    sinkIndex_ = PA_INVALID_INDEX;
}

void PulseAudioCapture::Impl::ReadChunks() {
    while (stream_ && !streamFailed_) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream_.get(), &data, &bytes) < 0) {
            streamFailed_ = true;
            return;
        }
        if (bytes == 0) {
            return;
        }
        // The capture time of the chunk's first sample, strictly after the previous one.
        int64_t pts = CaptureTimeOfReadIndex(bytes);
        if (lastChunkPts_ != 0 && pts <= lastChunkPts_) {
            pts = lastChunkPts_ + 1;
        }
        lastChunkPts_ = pts;
        // No data with a length is a hole in the stream: it is sent as silence that long.
        const PcmChunk chunk{static_cast<const uint8_t*>(data), bytes / frameBytes_, pts,
                             data != nullptr ? PcmSilence::Data : PcmSilence::Silent,
                             nextChunkBroken_ ? PcmContinuity::Broken : PcmContinuity::Continuous};
        nextChunkBroken_ = false;
        try {
            encoder_->PushPcm(chunk);
        } catch (const std::exception&) {
            streamFailed_ = true;  // reopened at once with a fresh encoder
        }
        if (pa_stream_drop(stream_.get()) < 0) {
            streamFailed_ = true;
        }
    }
}

int64_t PulseAudioCapture::Impl::CaptureTimeOfReadIndex(size_t pendingBytes) const {
    const int64_t now = MonotonicMicros();
    // For a record stream the latency is how long ago the sample at the read index was
    // captured.
    pa_usec_t latencyUs = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_.get(), &latencyUs, &negative) == 0) {
        return negative != 0 ? now : now - static_cast<int64_t>(latencyUs);
    }
    // No timing yet: assume what is pending was captured back to back up to now.
    return now - static_cast<int64_t>(
                     pa_bytes_to_usec(pendingBytes, pa_stream_get_sample_spec(stream_.get())));
}

template <typename Done>
bool PulseAudioCapture::Impl::IterateUntil(Done done, std::optional<Clock::time_point> deadline) {
    while (!worker_.stopRequested() && !done()) {
        int timeoutUs = -1;
        if (deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                break;
            }
            timeoutUs = static_cast<int>(left.count());
        }
        pa_mainloop* mainloop = mainloop_.get();
        if (pa_mainloop_prepare(mainloop, timeoutUs) < 0 || pa_mainloop_poll(mainloop) < 0 ||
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
        if (event == PA_SUBSCRIPTION_EVENT_REMOVE && index == impl->sinkIndex_) {
            impl->sinkVanished_ = true;
        } else if (event == PA_SUBSCRIPTION_EVENT_NEW) {
            impl->sinkAppeared_ = true;
        }
    }
}

void PulseAudioCapture::Impl::OnServerInfo(pa_context*, const pa_server_info* info, void* self) {
    if (info != nullptr && info->default_sink_name != nullptr) {
        static_cast<Impl*>(self)->lookup_.defaultSink = info->default_sink_name;
    }
}

void PulseAudioCapture::Impl::OnServerChanged(pa_context*, const pa_server_info* info, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const std::string defaultSink =
        info != nullptr && info->default_sink_name != nullptr ? info->default_sink_name : "";
    if (impl->sinkName_.empty()) {
        impl->sinkAppeared_ = impl->sinkAppeared_ || !defaultSink.empty();
    } else if (defaultSink != impl->sinkName_) {
        impl->defaultChanged_ = true;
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
        static_cast<Impl*>(self)->streamFailed_ = true;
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
