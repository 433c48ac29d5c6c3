/*
 * Decodes AAC frames and plays them through PulseAudio. Feed decodes on the caller's thread and
 * queues chunks of 16-bit samples; Run, on a thread of its own, takes them out, writes them to the
 * sound server and records which timestamp is being heard. The mutex guards the queue, its total
 * duration and the stop flag, while the heard timestamp is atomic. The decoder and its buffers
 * have no lock, so Feed must not run on two threads at once.
 */
#include "aac_player.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "base/log.h"

namespace nimbrel::receiver {
namespace {

constexpr std::size_t kMaxChannels = 8;

std::int16_t ToS16(float sample) {
    const float clamped = std::clamp(sample, -1.0f, 1.0f);
    return static_cast<std::int16_t>(std::lrint(clamped * 32767.0f));
}

}  // namespace

AacPlayer::AacPlayer(const protocol::AudioConfigMessage& config)
    : rate_hz_(config.sample_rate_hz),
      channels_(config.channel_count),
      packet_(MakeAvPacket()),
      frame_(MakeAvFrame()) {
    // The rate is a divisor in Feed, so zero must be refused here.
    if (rate_hz_ == 0 || channels_ == 0 || channels_ > kMaxChannels) {
        throw std::invalid_argument("audio configuration has no usable rate or channel count");
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (codec == nullptr) {
        throw std::runtime_error("avcodec_find_decoder failed, error=no AAC decoder");
    }
    decoder_.reset(avcodec_alloc_context3(codec));
    if (!decoder_) {
        throw std::runtime_error("avcodec_alloc_context3 failed, error=out of memory");
    }
    decoder_->sample_rate = static_cast<int>(rate_hz_);
    av_channel_layout_default(&decoder_->ch_layout, channels_);
    if (!config.decoder_config.empty()) {
        // The codec context frees extradata itself, so the memory has to come from libav's
        // allocator. The zeroed padding is for reads past the end and is not counted in
        // extradata_size.
        decoder_->extradata = static_cast<std::uint8_t*>(
            av_mallocz(config.decoder_config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (decoder_->extradata == nullptr) {
            throw std::runtime_error("av_mallocz failed, error=out of memory");
        }
        std::copy(config.decoder_config.begin(), config.decoder_config.end(), decoder_->extradata);
        decoder_->extradata_size = static_cast<int>(config.decoder_config.size());
    }
    CheckAv(avcodec_open2(decoder_.get(), codec, nullptr), "avcodec_open2");
    // Started last: an exception further up then leaves no running thread behind, which the
    // destructor would not be there to join.
    thread_ = std::thread([this] { Run(); });
}

// Sets the flag under the lock so that Run cannot miss it between its check and its wait. Sound
// still queued is not played.
AacPlayer::~AacPlayer() {
    {
        MutexLock lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void AacPlayer::Feed(std::span<const std::uint8_t> frame, std::int64_t pts_us) {
    if (frame.empty()) {
        return;
    }
    // The decoder may read a little past the end: the frame goes in with
    // libav's zeroed padding behind it.
    padded_.assign(frame.begin(), frame.end());
    padded_.resize(frame.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet_->data = padded_.data();
    packet_->size = static_cast<int>(frame.size());
    const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
    // The packet only borrowed padded_, whose memory may move with the next frame.
    packet_->data = nullptr;
    packet_->size = 0;
    // A frame the decoder refuses is skipped, and playback goes on with the next one.
    if (sent < 0) {
        return;
    }
    while (avcodec_receive_frame(decoder_.get(), frame_.get()) >= 0) {
        const int samples = frame_->nb_samples;
        const int channels = std::min<int>(frame_->ch_layout.nb_channels, channels_);
        const auto format = static_cast<AVSampleFormat>(frame_->format);
        Chunk chunk;
        chunk.pts_us = pts_us;
        // Rounded down: 1024 samples at 48000 Hz last 21333 microseconds.
        chunk.duration_us = std::int64_t{samples} * 1'000'000 / rate_hz_;
        // Sized by the configured channel count, which the stream expects; channels the decoder
        // does not deliver stay silent.
        chunk.samples.assign(static_cast<std::size_t>(samples) * channels_, 0);
        for (int i = 0; i < samples; ++i) {
            for (int c = 0; c < channels; ++c) {
                float value = 0;
                if (format == AV_SAMPLE_FMT_FLTP) {
                    value = reinterpret_cast<const float*>(frame_->extended_data[c])[i];
                } else if (format == AV_SAMPLE_FMT_FLT) {
                    value = reinterpret_cast<const float*>(frame_->data[0])[i * channels + c];
                }
                chunk.samples[static_cast<std::size_t>(i) * channels_ + c] = ToS16(value);
            }
        }
        av_frame_unref(frame_.get());
        // Further output from the same packet starts where this chunk ends.
        pts_us += chunk.duration_us;
        Queue(std::move(chunk));
    }
}

void AacPlayer::Queue(Chunk chunk) {
    {
        MutexLock lock(mutex_);
        queued_us_ += chunk.duration_us;
        queue_.push_back(std::move(chunk));
        // Behind: the oldest sound goes, so what is heard keeps up with the picture.
        while (queued_us_ > kPlayerQueueLimitUs && queue_.size() > 1) {
            queued_us_ -= queue_.front().duration_us;
            queue_.pop_front();
        }
    }
    changed_.notify_all();
}

std::optional<std::int64_t> AacPlayer::HeardPtsUs() const {
    const std::int64_t heard = heard_pts_us_.load();
    if (heard < 0) {
        return std::nullopt;
    }
    return heard;
}

void AacPlayer::Run() {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, rate_hz_, static_cast<std::uint8_t>(channels_)};
    // Dividing before multiplying by the 2-byte samples and the channels keeps the size a whole
    // number of sample frames.
    const auto server_bytes =
        static_cast<std::uint32_t>(kServerBufferUs * rate_hz_ / 1'000'000 * 2 * channels_);
    pa_buffer_attr attributes{};
    // The value -1 leaves a setting to the server; only the target length, which governs the
    // delay, is chosen here.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = server_bytes;
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "quillora-receiver", PA_STREAM_PLAYBACK, nullptr,
                                      "cast", &spec, nullptr, &attributes, &error);
    if (stream == nullptr) {
        Log(LogLevel::kWarning,
            std::string("\nquillora-receiver: no sound: pa_simple_new failed, error=") +
                pa_strerror(error));
    }
    for (;;) {
        Chunk chunk;
        {
            MutexLock lock(mutex_);
            lock.Wait(changed_, [this] {
                mutex_.AssertHeld();
                return stopping_ || !queue_.empty();
            });
            // Checked before the queue, so stopping wins over waiting sound.
            if (stopping_) {
                break;
            }
            chunk = std::move(queue_.front());
            queue_.pop_front();
            queued_us_ -= chunk.duration_us;
        }
        if (stream == nullptr) {
            continue;  // without a sound server the track is dropped
        }
        const std::size_t bytes = chunk.samples.size() * sizeof(std::int16_t);
        // Blocks until the server takes the data, which paces this loop. The lock is already
        // released, so Feed can go on queueing.
        if (pa_simple_write(stream, chunk.samples.data(), bytes, &error) < 0) {
            Log(LogLevel::kWarning,
                std::string("\nquillora-receiver: sound lost: pa_simple_write failed, error=") +
                    pa_strerror(error));
            pa_simple_free(stream);
            // Later chunks are still taken out and dropped, and the heard timestamp stays where it
            // was.
            stream = nullptr;
            continue;
        }
        const pa_usec_t latency_us = pa_simple_get_latency(stream, &error);
        // The end of the chunk minus what the server has yet to play: 1000000 + 21333 - 50000
        // gives 971333.
        heard_pts_us_.store(chunk.pts_us + chunk.duration_us -
                            static_cast<std::int64_t>(latency_us));
    }
    if (stream != nullptr) {
        pa_simple_free(stream);
    }
}

}  // namespace nimbrel::receiver
