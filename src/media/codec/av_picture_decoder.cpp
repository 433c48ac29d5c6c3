#include "media/codec/av_picture_decoder.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <thread>
#include <utility>

extern "C" {
#include <libavutil/log.h>
}

namespace nimbrel {
namespace {

// Slice threads: each decodes whole slices of the picture in hand, so they add no delay
// (frame threads would hold pictures back). More threads than slices in the stream idle.
constexpr int kMaxSliceThreads = 4;

int SliceThreadCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, static_cast<unsigned>(kMaxSliceThreads)));
}

// Picture buffers made ready with the first one. The key frame stays the reference while the
// next picture is decoded, so without them the first change after it waits for a fresh
// buffer, zeroed and faulted in page by page: on a 2-core machine the first picture after
// the key frame took 20 ms of CPU more than the ones after it.
constexpr int kWarmPictureBuffers = 3;

// The default allocator, which also fills its pool on its first call (when the decoder asks
// for the key frame's buffer). `opaque` is the decoder's "pool is warm" flag.
int GetBufferWarmingPool(AVCodecContext* context, AVFrame* frame, int flags) {
    bool& warm = *static_cast<bool*>(context->opaque);
    if (!warm) {
        warm = true;
        std::array<AvFramePtr, kWarmPictureBuffers> held;
        for (AvFramePtr& spare : held) {
            spare.reset(av_frame_alloc());
            if (!spare) {
                break;
            }
            spare->format = frame->format;
            spare->width = frame->width;
            spare->height = frame->height;
            if (avcodec_default_get_buffer2(context, spare.get(), flags) < 0) {
                break;
            }
        }
    }  // the spares go back to the pool here, their pages already in memory
    return avcodec_default_get_buffer2(context, frame, flags);
}

}  // namespace

AvPictureDecoder::AvPictureDecoder(PictureCallback callback) : callback_(std::move(callback)) {}

AvPictureDecoder::AvPictureDecoder(PlanesCallback on_planes) : on_planes_(std::move(on_planes)) {}

AvPictureDecoder::~AvPictureDecoder() {
    MutexLock lock(mutex_);
    decoder_.reset();
}

void AvPictureDecoder::Configure(const protocol::ScreenViewConfig& config) {
    MutexLock lock(mutex_);
    width_ = config.width;  // the rotation is not used: the picture is shown as sent
    height_ = config.height;
    parameter_sets_ = config.sps;
    parameter_sets_.insert(parameter_sets_.end(), config.pps.begin(), config.pps.end());
    decoder_.reset();  // a new one is made for the next key frame
    needs_configuration_ = true;
}

void AvPictureDecoder::Decode(const uint8_t* data, uint64_t size_bytes, uint64_t pts_us,
                              bool key_frame) {
    MutexLock lock(mutex_);
    if (width_ == 0 || height_ == 0 || (needs_configuration_ && !key_frame) || data == nullptr ||
        size_bytes == 0) {
        return;
    }
    if (!decoder_ && !CreateDecoder()) {
        return;
    }
    access_unit_.clear();
    if (needs_configuration_) {
        access_unit_ = parameter_sets_;
    }
    access_unit_.insert(access_unit_.end(), data, data + size_bytes);
    needs_configuration_ = false;
    if (!Feed(access_unit_, pts_us)) {
        // Start again at the next key frame, with a fresh decoder.
        decoder_.reset();
        needs_configuration_ = true;
    }
}

bool AvPictureDecoder::CreateDecoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr) {
        return false;
    }
    AvCodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder) {
        return false;
    }
    decoder->flags |= AV_CODEC_FLAG_LOW_DELAY;  // output each picture as soon as it is decoded
    decoder->thread_type = FF_THREAD_SLICE;
    decoder->thread_count = SliceThreadCount();
    decoder->err_recognition |=
        AV_EF_EXPLODE;  // a damaged unit is a failure, not a smeared picture
    decoder->log_level_offset = AV_LOG_VERBOSE - AV_LOG_INFO;
    frame_pool_warm_ = false;
    decoder->opaque = &frame_pool_warm_;
    decoder->get_buffer2 = &GetBufferWarmingPool;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        return false;
    }
    if (!packet_) {
        packet_.reset(av_packet_alloc());
        frame_.reset(av_frame_alloc());
        if (!packet_ || !frame_) {
            packet_.reset();
            frame_.reset();
            return false;
        }
    }
    decoder_ = std::move(decoder);
    return true;
}

bool AvPictureDecoder::Feed(const std::vector<uint8_t>& access_unit, uint64_t pts_us) {
    if (access_unit.size() > size_t{INT_MAX} - AV_INPUT_BUFFER_PADDING_SIZE ||
        av_new_packet(packet_.get(), static_cast<int>(access_unit.size())) < 0) {
        return false;
    }
    std::memcpy(packet_->data, access_unit.data(), access_unit.size());
    packet_->pts = static_cast<int64_t>(pts_us);
    int result = avcodec_send_packet(decoder_.get(), packet_.get());
    if (result == AVERROR(EAGAIN)) {
        if (!DrainOutputs()) {
            av_packet_unref(packet_.get());
            return false;
        }
        result = avcodec_send_packet(decoder_.get(), packet_.get());
    }
    av_packet_unref(packet_.get());
    return result >= 0 && DrainOutputs();
}

bool AvPictureDecoder::DrainOutputs() {
    for (;;) {
        const int result = avcodec_receive_frame(decoder_.get(), frame_.get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            return true;
        }
        if (result < 0) {
            return false;
        }
        ConvertAndDeliver(*frame_);
        av_frame_unref(frame_.get());
    }
}

void AvPictureDecoder::ConvertAndDeliver(const AVFrame& frame) {
    if (frame.format != AV_PIX_FMT_YUV420P && frame.format != AV_PIX_FMT_YUVJ420P) {
        return;  // 4:2:2 and 4:4:4 streams are not sent by receivers
    }
    // The decoder already crops to the stream's display size; the configured size can
    // only make it smaller.
    const uint32_t width = std::min(width_, static_cast<uint32_t>(frame.width));
    const uint32_t height = std::min(height_, static_cast<uint32_t>(frame.height));
    if (width == 0 || height == 0) {
        return;
    }
    const I420View planes{frame.data[0],     frame.data[1],     frame.data[2],
                          frame.linesize[0], frame.linesize[1], frame.linesize[2]};
    if (on_planes_) {
        on_planes_(planes, width, height);
        return;
    }
    picture_.resize(size_t{width} * height);
    I420ToBgra(planes, width, height, picture_.data(), width);
    const uint32_t stride = width * 4;
    callback_(width, height, stride, reinterpret_cast<const uint8_t*>(picture_.data()));
}

}  // namespace nimbrel
