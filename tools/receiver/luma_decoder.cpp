#include "luma_decoder.h"

#include <cstring>
#include <stdexcept>

namespace nimbrel::receiver {

LumaDecoder::LumaDecoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr) {
        throw std::runtime_error("avcodec_find_decoder failed, error=no H.264 decoder");
    }
    context_.reset(avcodec_alloc_context3(codec));
    if (!context_) {
        throw std::bad_alloc();
    }
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context_->thread_count = 1;
    CheckAv(avcodec_open2(context_.get(), codec, nullptr), "avcodec_open2");
    packet_ = MakeAvPacket();
    frame_ = MakeAvFrame();
}

void LumaDecoder::Configure(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps) {
    pending_sets_.assign(sps.begin(), sps.end());
    pending_sets_.insert(pending_sets_.end(), pps.begin(), pps.end());
}

std::optional<DecodedPicture> LumaDecoder::Decode(std::span<const std::uint8_t> access_unit) {
    const std::size_t size = pending_sets_.size() + access_unit.size();
    CheckAv(av_new_packet(packet_.get(), static_cast<int>(size)), "av_new_packet");
    if (!pending_sets_.empty()) {
        std::memcpy(packet_->data, pending_sets_.data(), pending_sets_.size());
    }
    std::memcpy(packet_->data + pending_sets_.size(), access_unit.data(), access_unit.size());
    pending_sets_.clear();
    const int sent = avcodec_send_packet(context_.get(), packet_.get());
    av_packet_unref(packet_.get());
    if (sent == AVERROR_INVALIDDATA) {
        return std::nullopt;
    }
    CheckAv(sent, "avcodec_send_packet");
    const int received = avcodec_receive_frame(context_.get(), frame_.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_INVALIDDATA) {
        return std::nullopt;
    }
    CheckAv(received, "avcodec_receive_frame");
    DecodedPicture picture{frame_->width, frame_->height, 0};
    std::uint64_t sum = 0;
    for (int y = 0; y < frame_->height; ++y) {
        const std::uint8_t* row =
            frame_->data[0] + static_cast<std::ptrdiff_t>(y) * frame_->linesize[0];
        for (int x = 0; x < frame_->width; ++x) {
            sum += row[x];
        }
    }
    const auto pixels =
        static_cast<std::uint64_t>(frame_->width) * static_cast<std::uint64_t>(frame_->height);
    picture.mean_luma = pixels == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(pixels);
    av_frame_unref(frame_.get());
    return picture;
}

}  // namespace nimbrel::receiver
