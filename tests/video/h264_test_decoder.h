// Decodes what an encoder delivered, for comparing pictures in tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "media/codec/av_handles.h"
#include "recording_sink.h"

namespace nimbrel::testing {

// A planar I420 picture with tightly packed rows.
struct I420Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> y, u, v;
};

// Feeds the config's parameter sets and every packet to libavcodec's decoder; returns
// the last decoded picture (width 0 when none).
inline I420Picture DecodeLastPicture(const std::vector<SinkEvent>& events) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AvCodecContextPtr context(avcodec_alloc_context3(codec));
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    CheckAv(avcodec_open2(context.get(), codec, nullptr), "avcodec_open2(decoder)");
    AvPacketPtr packet = MakeAvPacket();
    AvFramePtr frame = MakeAvFrame();
    I420Picture last;
    auto receive = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            if (frame->format != AV_PIX_FMT_YUV420P) {
                throw std::runtime_error("decoder gave an unexpected pixel format");
            }
            last.width = frame->width;
            last.height = frame->height;
            auto copyPlane = [&](int plane, int w, int h, std::vector<uint8_t>& into) {
                into.resize(static_cast<size_t>(w) * h);
                for (int row = 0; row < h; ++row) {
                    std::copy_n(frame->data[plane] + row * frame->linesize[plane], w,
                                into.data() + static_cast<size_t>(row) * w);
                }
            };
            copyPlane(0, frame->width, frame->height, last.y);
            copyPlane(1, frame->width / 2, frame->height / 2, last.u);
            copyPlane(2, frame->width / 2, frame->height / 2, last.v);
        }
    };
    auto send = [&](std::vector<uint8_t> bytes) {
        CheckAv(av_new_packet(packet.get(), static_cast<int>(bytes.size())), "av_new_packet");
        std::copy(bytes.begin(), bytes.end(), packet->data);
        CheckAv(avcodec_send_packet(context.get(), packet.get()), "avcodec_send_packet");
        av_packet_unref(packet.get());
        receive();
    };
    // Parameter sets travel in front of the next access unit, as a receiver would feed them.
    std::vector<uint8_t> pending;
    for (const SinkEvent& event : events) {
        if (event.isConfig) {
            pending = event.config.sps;
            pending.insert(pending.end(), event.config.pps.begin(), event.config.pps.end());
        } else {
            pending.insert(pending.end(), event.packet.data.begin(), event.packet.data.end());
            send(std::move(pending));
            pending.clear();
        }
    }
    avcodec_send_packet(context.get(), nullptr);
    receive();
    return last;
}

// Peak signal-to-noise ratio over all three planes, in dB (100 for identical pictures).
inline double Psnr(const I420Picture& a, const I420Picture& b) {
    if (a.width != b.width || a.height != b.height) {
        return 0.0;
    }
    double squared = 0.0;
    size_t count = 0;
    auto add = [&](const std::vector<uint8_t>& x, const std::vector<uint8_t>& y) {
        for (size_t i = 0; i < x.size(); ++i) {
            const double d = double(x[i]) - double(y[i]);
            squared += d * d;
        }
        count += x.size();
    };
    add(a.y, b.y);
    add(a.u, b.u);
    add(a.v, b.v);
    if (squared == 0.0) {
        return 100.0;
    }
    return 10.0 * std::log10(255.0 * 255.0 / (squared / static_cast<double>(count)));
}

}  // namespace nimbrel::testing
