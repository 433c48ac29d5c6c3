/*
 * Turns pictures drawn into one reused frame into H.264 access units through libavcodec. The
 * caller draws into picture() and then calls Encode, which sends the frame, collects the packet
 * and copies its bytes out. On key frames it also picks the SPS and PPS out of the stream, so that
 * the caller can send them separately.
 */
#include "view_encoder.h"

#include <stdexcept>

#include "h264_nal.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace nimbrel::receiver {

// 4:2:0 chroma is half size each way, so odd sizes are rounded down: 641 becomes 640. Callers must
// draw to width() and height(), not to the size they asked for.
ViewEncoder::ViewEncoder(int width, int height, int frames_per_second)
    : width_(width & ~1), height_(height & ~1) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) {
        throw std::runtime_error("avcodec_find_encoder_by_name failed, error=no libx264");
    }
    context_.reset(avcodec_alloc_context3(codec));
    if (!context_) {
        throw std::bad_alloc();
    }
    context_->width = width_;
    context_->height = height_;
    context_->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one picture, which is why Encode numbers the frames instead of passing
    // microseconds.
    context_->time_base = AVRational{1, frames_per_second};
    context_->framerate = AVRational{frames_per_second, 1};
    context_->gop_size = frames_per_second;
    // Without B-frames the pictures come out in the order they went in.
    context_->max_b_frames = 0;
    context_->bit_rate = 2'000'000;
    context_->thread_count = 1;
    av_opt_set(context_->priv_data, "preset", "ultrafast", 0);
    av_opt_set(context_->priv_data, "tune", "zerolatency", 0);
    av_opt_set(context_->priv_data, "profile", "baseline", 0);
    CheckAv(avcodec_open2(context_.get(), codec, nullptr), "avcodec_open2");

    picture_ = MakeAvFrame();
    picture_->format = AV_PIX_FMT_YUV420P;
    picture_->width = width_;
    picture_->height = height_;
    // The format and size must be set before this call, which allocates the planes from them.
    CheckAv(av_frame_get_buffer(picture_.get(), 0), "av_frame_get_buffer");
    packet_ = MakeAvPacket();
}

std::optional<EncodedPicture> ViewEncoder::Encode(std::int64_t pts_us, bool force_key_frame) {
    CheckAv(av_frame_make_writable(picture_.get()), "av_frame_make_writable");
    // The encoder sees only the picture's number; the caller's pts_us goes around it, straight
    // into the result.
    picture_->pts = frame_index_++;
    picture_->pict_type = force_key_frame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    CheckAv(avcodec_send_frame(context_.get(), picture_.get()), "avcodec_send_frame");
    const int result = avcodec_receive_packet(context_.get(), packet_.get());
    if (result == AVERROR(EAGAIN)) {
        return std::nullopt;
    }
    CheckAv(result, "avcodec_receive_packet");
    EncodedPicture out;
    out.access_unit.assign(packet_->data, packet_->data + packet_->size);
    out.key_frame = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    out.pts_us = pts_us;
    // The bytes were copied above, so the packet can be emptied for the next call.
    av_packet_unref(packet_.get());
    if (out.key_frame) {
        for (const NalUnit& unit : SplitAnnexB(out.access_unit)) {
            if (unit.type == kNalSps && out.sps.empty()) {
                out.sps.assign(unit.bytes.begin(), unit.bytes.end());
            } else if (unit.type == kNalPps && out.pps.empty()) {
                out.pps.assign(unit.bytes.begin(), unit.bytes.end());
            }
        }
    }
    return out;
}

}  // namespace nimbrel::receiver
