/*
 * Turns encoded AAC back into samples and measures the tone in them, and makes the sine that a
 * test can feed to an encoder. DecodeAacLeft yields one channel of floats, LongestLoudRun can cut
 * silence away from it, and MeasureTone reduces the rest to a frequency and a level. The functions
 * share no state.
 */
#include "aac_tone.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace nimbrel::testing {

std::vector<float> DecodeAacLeft(const std::vector<uint8_t>& config,
                                 const std::vector<std::vector<uint8_t>>& frames) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    // The context owns this buffer and avcodec_free_context releases it, so it has to come from
    // FFmpeg's allocator. The zeroed padding is there because the bitstream reader may read past
    // the end.
    context->extradata =
        static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::copy(config.begin(), config.end(), context->extradata);
    context->extradata_size = static_cast<int>(config.size());
    if (avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        throw std::runtime_error("aac decoder refused the configuration");
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<float> left;
    std::string failure;
    for (const auto& bytes : frames) {
        av_new_packet(packet, static_cast<int>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), packet->data);
        if (avcodec_send_packet(context, packet) < 0) {
            // Noted and thrown only after the loop, so that the frame, packet and context are
            // freed first. A later failure replaces an earlier one.
            failure = "aac decoder refused a frame";
        }
        av_packet_unref(packet);
        while (avcodec_receive_frame(context, frame) == 0) {
            if (frame->format != AV_SAMPLE_FMT_FLTP) {
                failure = "unexpected decoder sample format";
            } else {
                // FLTP is planar: data[0] holds the left channel alone, with no interleaving to
                // undo.
                const auto* samples = reinterpret_cast<const float*>(frame->data[0]);
                left.insert(left.end(), samples, samples + frame->nb_samples);
            }
            av_frame_unref(frame);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    if (!failure.empty()) {
        throw std::runtime_error(failure);
    }
    return left;
}

ToneMeasure MeasureTone(const std::vector<float>& samples, int rateHz, size_t skip) {
    ToneMeasure measure;
    // With fewer than two samples after skip the result stays all zero. The check also keeps
    // size() - skip from wrapping around below.
    if (samples.size() <= skip + 1) {
        return measure;
    }
    // Rising crossings with hysteresis, so that codec noise around silence does not count.
    constexpr float kHysteresis = 0.05f;
    double energy = 0;
    size_t firstCrossing = 0;
    size_t lastCrossing = 0;
    size_t crossings = 0;
    bool below = false;
    for (size_t i = skip; i < samples.size(); ++i) {
        energy += double(samples[i]) * samples[i];
        if (samples[i] < -kHysteresis) {
            below = true;
        } else if (below && samples[i] > kHysteresis) {
            below = false;
            if (crossings == 0) {
                firstCrossing = i;
            }
            lastCrossing = i;
            ++crossings;
        }
    }
    measure.rms = std::sqrt(energy / double(samples.size() - skip));
    if (crossings >= 2) {
        // The first and last of n crossings span n - 1 periods. At 48000 Hz, 11 crossings from
        // sample 1000 to 5800 give 10 * 48000 / 4800 = 100 Hz.
        measure.frequencyHz = double(crossings - 1) * rateHz / double(lastCrossing - firstCrossing);
    }
    return measure;
}

std::vector<float> LongestLoudRun(const std::vector<float>& samples, double rmsThreshold) {
    constexpr size_t kWindow = 480;
    size_t bestStart = 0;
    size_t bestLength = 0;
    size_t runStart = 0;
    size_t runLength = 0;
    for (size_t start = 0; start + kWindow <= samples.size(); start += kWindow) {
        double energy = 0;
        for (size_t i = start; i < start + kWindow; ++i) {
            energy += double(samples[i]) * samples[i];
        }
        if (std::sqrt(energy / kWindow) > rmsThreshold) {
            if (runLength == 0) {
                runStart = start;
            }
            runLength += kWindow;
            // Strictly greater, so the earliest of equally long runs wins. Windows loud, quiet,
            // loud, loud give start 960 and length 960; no loud window gives an empty result.
            if (runLength > bestLength) {
                bestStart = runStart;
                bestLength = runLength;
            }
        } else {
            runLength = 0;
        }
    }
    return {samples.begin() + static_cast<std::ptrdiff_t>(bestStart),
            samples.begin() + static_cast<std::ptrdiff_t>(bestStart + bestLength)};
}

// Passing the count of samples already made as startSample continues the wave without a jump. An
// amplitude of 1.0 peaks at 32767; more would not fit in int16_t.
std::vector<int16_t> SineS16Stereo(double frequencyHz, double amplitude, int rateHz, size_t frames,
                                   size_t startSample) {
    std::vector<int16_t> pcm(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(startSample + i) / rateHz;
        const auto value = static_cast<int16_t>(
            std::lround(amplitude * 32767.0 * std::sin(2 * std::numbers::pi * frequencyHz * t)));
        pcm[2 * i] = value;
        pcm[2 * i + 1] = value;
    }
    return pcm;
}

}  // namespace nimbrel::testing
