// The screen-view decoder on libavcodec's H.264 decoder.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/mutex.h"
#include "media/codec/av_handles.h"
#include "media/codec/i420_to_bgra.h"
#include "media/picture_decoder.h"

namespace nimbrel {

// Decodes in low-delay mode (a picture per access unit, no reordering), with the slices of
// a picture spread over the machine's cores, and converts to BGRA with BT.709
// limited-range integer arithmetic (I420ToBgra), cropped to the configured size.
// - Access units before the first Configure are ignored.
// - After Configure, and after any decoding failure, it waits for a key frame and puts
//   the configured SPS and PPS in front of it; a fresh decoder is made for it.
// - The callback runs on the calling thread with the decoder's lock held: it must not
//   call back into the decoder, only copy or post the picture.
// - Made with a PlanesCallback it hands out the decoded planes instead, unconverted, for
//   a caller that scales or converts them its own way.
class AvPictureDecoder final : public PictureDecoder {
  public:
    // The 4:2:0 planes of a picture cropped to width x height; valid only during the call.
    using PlanesCallback =
        std::function<void(const I420View& planes, uint32_t width, uint32_t height)>;

    explicit AvPictureDecoder(PictureCallback callback);
    explicit AvPictureDecoder(PlanesCallback on_planes);
    ~AvPictureDecoder() override;

    AvPictureDecoder(const AvPictureDecoder&) = delete;
    AvPictureDecoder& operator=(const AvPictureDecoder&) = delete;

    void Configure(const protocol::ScreenViewConfig& config) override;
    void Decode(const uint8_t* data, uint64_t size_bytes, uint64_t pts_us, bool key_frame) override;

  private:
    // All run with mutex_ held.
    bool CreateDecoder();
    bool Feed(const std::vector<uint8_t>& access_unit, uint64_t pts_us);
    bool DrainOutputs();
    void ConvertAndDeliver(const AVFrame& frame);

    Mutex mutex_;  // serialises everything, the callback included
    PictureCallback callback_;
    PlanesCallback on_planes_;  // set instead of callback_ for unconverted pictures
    AvCodecContextPtr decoder_;
    AvPacketPtr packet_;
    AvFramePtr frame_;
    bool needs_configuration_ = true;  // next unit must be a key frame, parameter sets first
    uint32_t width_ = 0;               // from the last configuration
    uint32_t height_ = 0;
    std::vector<uint8_t> parameter_sets_;  // SPS then PPS, each with its start code
    std::vector<uint8_t> access_unit_;     // reused
    std::vector<uint32_t> picture_;        // the last BGRA picture, reused
    bool frame_pool_warm_ = false;         // the decoder's picture buffers are allocated
};

}  // namespace nimbrel
