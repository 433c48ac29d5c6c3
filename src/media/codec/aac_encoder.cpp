/*
 * Resamples captured PCM to 48 kHz stereo float, collects it in a fifo and encodes it in frames of
 * 1024 samples, handing the resulting packets to the sink. Configure must come first; PushPcm then
 * settles the timeline, runs the chunk through Resample and sends the whole frames, and Drain ends
 * the stream with the remainder. Timestamps come from counting resampled samples since an anchor,
 * so produced_samples_ and the fifo's fill level together tell the time of the next frame.
 * Destroying or reconfiguring the encoder discards what is still buffered.
 */
#include "media/codec/aac_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "base/step_error.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

namespace nimbrel {
namespace {

constexpr int kOutputRateHz = 48000;
constexpr int64_t kMicrosPerSecond = 1'000'000;
// A chunk stamped further than this from where the sample count puts it re-anchors the
// timeline: the device clock and the media clock drift apart slowly.
constexpr int64_t kResyncThresholdUs = 20'000;
// Silent chunks are encoded from a zero buffer in pieces of at most this many frames.
constexpr size_t kSilencePieceFrames = 4096;

// Picks the packed, interleaved formats, which is why Resample passes a single input pointer. A
// value outside the enum yields NONE, and Configure then refuses it.
AVSampleFormat ToAvSampleFormat(PcmSampleFormat format) {
    switch (format) {
        case PcmSampleFormat::kS16:
            return AV_SAMPLE_FMT_S16;
        case PcmSampleFormat::kS32:
            return AV_SAMPLE_FMT_S32;
        case PcmSampleFormat::kF32:
            return AV_SAMPLE_FMT_FLT;
    }
    return AV_SAMPLE_FMT_NONE;
}

int64_t SamplesToMicros(int64_t samples) {
    // Multiplies before dividing and is applied to running counts, so rounding does not add up:
    // 3072 samples are 64000 us, while three frames rounded singly to 21333 make 63999.
    return samples * kMicrosPerSecond / kOutputRateHz;
}

// The AudioSpecificConfig of AAC LC (object type 2), 48 kHz (index 3), 2 channels.
const std::vector<uint8_t> kAacLcStereo48k = {0x11, 0x90};

}  // namespace

uint32_t BytesPerPcmFrame(const PcmFormat& format) {
    const AVSampleFormat av_format = ToAvSampleFormat(format.sample_format);
    if (av_format == AV_SAMPLE_FMT_NONE) {
        return 0;
    }
    return static_cast<uint32_t>(av_get_bytes_per_sample(av_format)) * format.channels;
}

AacEncoder::AacEncoder(CaptureSink* sink) : sink_(sink) {}

AacEncoder::~AacEncoder() {
    Reset();
}

void AacEncoder::Configure(const PcmFormat& input, const AudioEncoderSettings& settings) {
    // Checked before Reset, so a refused call leaves a running stream as it was; a set-up step
    // that fails further down leaves the encoder unconfigured.
    if (input.sample_rate_hz == 0 || input.channels == 0 || BytesPerPcmFrame(input) == 0 ||
        settings.sample_rate_hz != 48000 || settings.channels != 2 || settings.bit_rate != 128000) {
        throw std::invalid_argument("unsupported audio encoder settings");
    }
    Reset();
    input_ = input;
    input_block_bytes_ = BytesPerPcmFrame(input);
    ResetResampler();

    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr) {
        throw std::runtime_error("no libavcodec AAC encoder");
    }
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) {
        CheckAv(AVERROR(ENOMEM), "avcodec_alloc_context3(aac)");
    }
    encoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder_->sample_rate = kOutputRateHz;
    encoder_->bit_rate = settings.bit_rate;
    encoder_->profile = FF_PROFILE_AAC_LOW;
    // Microsecond ticks let frame and packet pts carry media-clock times without conversion.
    encoder_->time_base = AVRational{1, static_cast<int>(kMicrosPerSecond)};
    av_channel_layout_default(&encoder_->ch_layout, 2);
    encoder_->log_level_offset = AV_LOG_VERBOSE - AV_LOG_INFO;  // its statistics at close
    CheckAv(avcodec_open2(encoder_.get(), codec, nullptr), "avcodec_open2(aac)");

    fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, kFrameSamples * 4));
    if (!fifo_) {
        CheckAv(AVERROR(ENOMEM), "av_audio_fifo_alloc");
    }
    frame_ = MakeAvFrame();
    packet_ = MakeAvPacket();

    configured_ = true;
    // The old anchor and sample count may stay: with this flag false, the first chunk rewrites
    // both, even when it is marked broken.
    timeline_started_ = false;
    sent_end_pts_ = 0;
    next_pts_ = 0;
    last_pts_ = 0;
    sink_->OnAudioConfig(AudioConfig{48000, 2, kAacLcStereo48k});
}

void AacEncoder::Reset() {
    configured_ = false;
    fifo_.reset();
    encoder_.reset();
    resampler_.reset();
    frame_.reset();
    packet_.reset();
}

// A fresh context also forgets the samples the old one held back, which PushPcm relies on after a
// loss.
void AacEncoder::ResetResampler() {
    AVChannelLayout in_layout{};
    AVChannelLayout out_layout{};
    av_channel_layout_default(&in_layout, input_.channels);
    av_channel_layout_default(&out_layout, 2);
    SwrContext* raw = nullptr;
    const int result = swr_alloc_set_opts2(&raw, &out_layout, AV_SAMPLE_FMT_FLTP, kOutputRateHz,
                                           &in_layout, ToAvSampleFormat(input_.sample_format),
                                           static_cast<int>(input_.sample_rate_hz), 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    av_channel_layout_uninit(&out_layout);
    resampler_.reset(raw);
    CheckAv(result, "swr_alloc_set_opts2");
    CheckAv(swr_init(resampler_.get()), "swr_init");
}

int64_t AacEncoder::TimelinePts(int64_t samples) const {
    return timeline_base_pts_ + SamplesToMicros(samples);
}

void AacEncoder::PushPcm(const PcmChunk& chunk) {
    if (!configured_) {
        throw std::logic_error("audio encoder is not configured");
    }
    if (chunk.frames == 0) {
        return;
    }
    if (chunk.silence == PcmSilence::kData && chunk.data == nullptr) {
        throw std::invalid_argument("audio packet data is null");
    }

    // Where the sample count puts this chunk. With the anchor at 1,000,000 and 4800 samples
    // produced it is 1,100,000: a chunk stamped 1,115,000 is within the threshold and follows the
    // count, one stamped 1,121,000 moves the anchor.
    const int64_t expected_pts = TimelinePts(produced_samples_);
    if (chunk.continuity == PcmContinuity::kBroken && timeline_started_) {
        // Lost samples: drop what waits in the resampler and the partial frame, and restart
        // the timeline at the chunk, never earlier than where the old one ended.
        ResetResampler();
        av_audio_fifo_reset(fifo_.get());
        timeline_base_pts_ = std::max(expected_pts, chunk.timestamp_us);
        produced_samples_ = 0;
    } else if (!timeline_started_ ||
               std::llabs(chunk.timestamp_us - expected_pts) > kResyncThresholdUs) {
        // Re-anchor so that the next resampled sample lands on the chunk's time; samples
        // still in the fifo keep their place just before it. The encoder's input never
        // goes back behind the frame it was given last.
        const int64_t queued_us = SamplesToMicros(av_audio_fifo_size(fifo_.get()));
        // The fifo's samples now have negative positions before the anchor. With 480 queued
        // (10,000 us), the last frame ending at 500,000 and a chunk stamped 480,000, the anchor
        // becomes 510,000 and the queued samples start at 500,000.
        timeline_base_pts_ = std::max(chunk.timestamp_us, sent_end_pts_ + queued_us);
        produced_samples_ = 0;
    }
    timeline_started_ = true;

    if (chunk.silence == PcmSilence::kSilent) {
        const size_t piece_frames = std::min(chunk.frames, kSilencePieceFrames);
        // All-zero bytes are silence in each of the three sample formats, so chunk.data is not
        // read here. 10,000 frames go through as 4096, 4096 and 1808, and the sample count
        // advances as it does for sound.
        silence_.assign(piece_frames * input_block_bytes_, 0);
        for (size_t done = 0; done < chunk.frames; done += piece_frames) {
            Resample(silence_.data(), std::min(piece_frames, chunk.frames - done));
        }
    } else {
        Resample(chunk.data, chunk.frames);
    }
    EncodeWholeFrames();
}

void AacEncoder::Resample(const uint8_t* data, size_t frames) {
    const int in_frames = static_cast<int>(frames);
    const int capacity =
        CheckAv(swr_get_out_samples(resampler_.get(), in_frames), "swr_get_out_samples");
    for (auto& plane : planes_) {
        plane.resize(static_cast<size_t>(capacity) + 1);
    }
    uint8_t* out[2] = {reinterpret_cast<uint8_t*>(planes_[0].data()),
                       reinterpret_cast<uint8_t*>(planes_[1].data())};
    const uint8_t* in[1] = {data};
    const int produced = CheckAv(
        swr_convert(resampler_.get(), out, capacity, data ? in : nullptr, data ? in_frames : 0),
        "swr_convert");
    if (produced > 0) {
        CheckAv(av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(out), produced),
                "av_audio_fifo_write");
        // Counts only what entered the fifo; samples held back by the resampler are counted when
        // they come out.
        produced_samples_ += produced;
    }
}

void AacEncoder::EncodeWholeFrames() {
    while (av_audio_fifo_size(fifo_.get()) >= kFrameSamples) {
        SendFrame(static_cast<int>(kFrameSamples));
    }
}

void AacEncoder::SendFrame(int samples) {
    // The fifo's first sample sits `size` samples before the end of what was produced.
    const int64_t frame_pts = TimelinePts(produced_samples_ - av_audio_fifo_size(fifo_.get()));
    av_frame_unref(frame_.get());
    frame_->format = AV_SAMPLE_FMT_FLTP;
    frame_->sample_rate = kOutputRateHz;
    frame_->nb_samples = samples;
    CheckAv(av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout),
            "av_channel_layout_copy");
    CheckAv(av_frame_get_buffer(frame_.get(), 0), "av_frame_get_buffer");
    CheckAv(av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame_->data), samples),
            "av_audio_fifo_read");
    frame_->pts = frame_pts;
    sent_end_pts_ = frame_pts + SamplesToMicros(samples);
    CheckAv(avcodec_send_frame(encoder_.get(), frame_.get()), "avcodec_send_frame(aac)");
    ReceivePackets();
}

void AacEncoder::ReceivePackets() {
    for (;;) {
        const int result = avcodec_receive_packet(encoder_.get(), packet_.get());
        // EAGAIN means the encoder wants more input, EOF that a drain is complete; neither is a
        // failure.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            return;
        }
        CheckAv(result, "avcodec_receive_packet(aac)");
        int64_t pts = packet_->pts;
        // The encoder's start-up delay can put a first packet before 0; the running estimate takes
        // its place.
        if (pts == AV_NOPTS_VALUE || pts < 0) {
            pts = next_pts_;
        }
        // Once a nonzero pts went out, one that is not above it moves 1 us past it: 42,666 after
        // 42,666 becomes 42,667.
        if (last_pts_ != 0 && last_pts_ >= pts) {
            pts = last_pts_ + 1;
        }
        last_pts_ = pts;
        next_pts_ = pts + kFrameDurationUs;
        MediaPacket media;
        media.kind = MediaKind::kAudio;
        media.pts = pts;
        media.data.assign(packet_->data, packet_->data + packet_->size);
        av_packet_unref(packet_.get());
        if (!media.data.empty()) {
            sink_->OnPacket(std::move(media));
        }
    }
}

void AacEncoder::Drain() {
    if (!configured_) {
        return;
    }
    Resample(nullptr, 0);  // what the resampler still holds
    EncodeWholeFrames();
    const int rest = av_audio_fifo_size(fifo_.get());
    // libavcodec accepts a short frame only as the last one, so this follows the whole frames.
    if (rest > 0) {
        SendFrame(rest);
    }
    // A null frame switches the encoder to draining, and ReceivePackets then reads until EOF.
    CheckAv(avcodec_send_frame(encoder_.get(), nullptr), "avcodec_send_frame(aac drain)");
    ReceivePackets();
    configured_ = false;  // the encoder is at its end; Configure starts a new stream
}

}  // namespace nimbrel
