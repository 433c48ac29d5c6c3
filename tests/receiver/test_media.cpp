/*
 * Produces short encoded clips in memory for tests that play a sender. Video comes from drawing a
 * test pattern into the view encoder's own picture, and audio from a computed sine wave fed to
 * libavcodec's AAC encoder. Both keep the decoder configuration apart from the frames, and both
 * may return fewer frames than were put in.
 */
#include "test_media.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "media/codec/av_handles.h"
#include "screen_source.h"
#include "view_encoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace nimbrel::receiver::testing {

H264Clip MakeH264Clip(int frame_count) {
    auto pattern = MakeTestPattern();
    ViewEncoder encoder(pattern->width(), pattern->height(), 30);
    H264Clip clip{encoder.width(), encoder.height(), {}, {}, {}};
    for (int i = 0; i < frame_count; ++i) {
        pattern->Draw(encoder.picture());
        auto picture = encoder.Encode(i, i == 0);
        // The encoder may have no output for a picture, so frames can end up shorter than
        // frame_count.
        if (!picture) {
            continue;
        }
        // The parameter sets are taken from the first picture that comes out, and later ones are
        // ignored.
        if (clip.sps.empty()) {
            clip.sps = picture->sps;
            clip.pps = picture->pps;
        }
        clip.frames.push_back({picture->access_unit, picture->key_frame});
    }
    return clip;
}

AacClip MakeAacClip(int frame_count) {
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr) {
        throw std::runtime_error("no aac encoder");
    }
    AvCodecContextPtr context(avcodec_alloc_context3(codec));
    context->sample_rate = 48'000;
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&context->ch_layout, 2);
    context->bit_rate = 128'000;
    // With a time base of one sample, pts is simply the number of samples before the frame.
    context->time_base = AVRational{1, 48'000};
    CheckAv(avcodec_open2(context.get(), codec, nullptr), "avcodec_open2");
    AacClip clip;
    // The AudioSpecificConfig proper; libavcodec appends a backward-compatible SBR
    // signal that senders leave out.
    clip.decoder_config.assign(context->extradata,
                               context->extradata + std::min(context->extradata_size, 2));
    AvFramePtr frame = MakeAvFrame();
    AvPacketPtr packet = MakeAvPacket();
    std::int64_t sample = 0;
    // Takes packets until the encoder wants more input. It is never flushed with a null frame, so
    // what it still holds after the last input is left out of the clip.
    const auto drain = [&] {
        while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
            clip.frames.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet.get());
        }
    };
    for (int i = 0; i < frame_count; ++i) {
        // av_frame_unref at the end of each turn clears these fields, and av_frame_get_buffer
        // needs them to size the planes, so they are set anew every time.
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->nb_samples = context->frame_size;
        frame->sample_rate = 48'000;
        CheckAv(av_channel_layout_copy(&frame->ch_layout, &context->ch_layout), "layout");
        CheckAv(av_frame_get_buffer(frame.get(), 0), "av_frame_get_buffer");
        for (int channel = 0; channel < 2; ++channel) {
            auto* samples = reinterpret_cast<float*>(frame->data[channel]);
            for (int n = 0; n < frame->nb_samples; ++n) {
                // The phase counts from the start of the clip: with 1024 samples a frame, the
                // second begins at sample 1024, and the tone runs on without a jump.
                samples[n] =
                    0.3f * static_cast<float>(std::sin(2 * M_PI * 440 * (sample + n) / 48'000.0));
            }
        }
        frame->pts = sample;
        sample += frame->nb_samples;
        CheckAv(avcodec_send_frame(context.get(), frame.get()), "avcodec_send_frame");
        av_frame_unref(frame.get());
        drain();
    }
    return clip;
}

}  // namespace nimbrel::receiver::testing
